#pragma once
// Builds the update repository as static files from a content folder, for any web server or
// CDN: OUT/static/kestrel3/android/{version_1.0.html, repository_1.0.json[, .sig]} and the
// files under OUT/content/ (flag "0") or OUT/content/FLAG/. A new version appears whole or not
// at all: the files first, then the signature, the manifest and the version text, each
// written beside its place and renamed into it; files the new manifest drops go last. The
// same input gives the same bytes.
#include <cstdint>
#include <string>
#include <vector>

namespace publish {

struct FlagRule {
    std::string pattern;  // shell pattern on the path relative to the content folder
    std::string flag;
};

struct Options {
    std::string source, out;
    std::string version;  // empty: the manifest's MD5
    // Empty: taken from OUT's current manifest (a first publication must give them).
    std::string mainVersion, quickLogin, baseUrl;
    std::vector<FlagRule> flags;  // first match wins
    std::string signingKey;       // key file; empty: unsigned
    uint64_t sequence = 0;        // 0: one more than OUT's
    // NAME.gz beside each text file (and the manifest) that gzip makes smaller, for a static
    // server's gzip_static: the files then travel coded to apps, which accept gzip.
    bool gzipForms = true;
};

enum class Change { kKeep, kAdd, kReplace, kRemove };

struct Item {
    std::string path;    // relative to OUT
    Change change;
    std::string source;  // the file to copy (kAdd, kReplace)
    std::string bytes{};  // what to write when there is no source: a gzip form
};

struct Plan {
    std::string version, manifest, signature;  // what OUT gets; signature empty when unsigned
    uint64_t sequence = 0;                     // 0 when unsigned
    uint64_t previousSequence = 0;             // OUT's, 0 when OUT was not signed
    std::string previousVersion;
    std::vector<Item> content;                 // every content file, kept ones too
    Item versionFile, manifestFile, signatureFile;
    Item manifestGzipFile;  // the manifest's gzip form, written just before it (bytes in .bytes)
    std::vector<std::string> warnings;

    bool upToDate() const;
    // "add content/new.out", ... one line per change, in the order they are applied.
    std::vector<std::string> changes() const;
    std::string summary() const;
};

// Reads SRC and OUT and decides; writes nothing. False with a message for bad input.
bool makePlan(const Options& options, Plan& plan, std::string& error);
// Carries the plan out in the order above. False with a message; what was renamed into place
// by then stays (whole files only), the rest is cleaned up.
bool applyPlan(const Options& options, const Plan& plan, std::string& error);

} // namespace publish
