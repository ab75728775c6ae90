/*
 * Publishes a content folder into OUT, a folder a static web server can serve. makePlan reads both
 * sides and writes nothing: it gives each source file a flag, builds manifest, version and
 * signature, and marks each path as add, replace, remove or keep against what OUT holds. upToDate,
 * changes and summary report on that plan, and applyPlan carries it out with the same Options. The
 * plan describes OUT as it was when made, so OUT should not change between the two calls. New
 * content is written before the manifest that lists it.
 */
#include "Publisher.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include <cjson/cJSON.h>

#include "GzipForm.h"
#include "UpdateRepository.h"
#include "update/ManifestSignature.h"
#include "update/RepositoryLayout.h"
#include "update/md5.h"

namespace publish {

namespace {

// walk skips names with a leading dot, so these files do not become content. listPublished knows
// leftovers by this prefix, and applyPlan deletes them.
constexpr const char* kTempPrefix = ".tw-publish-";
// The client keeps its manifest under this name in the flat content folder.
constexpr const char* kClientManifestName = "repository.json";

// Paths relative to OUT, without the leading "/".
std::string rel(const char* serverPath) { return serverPath + 1; }
const std::string kContent = rel(repository::kContentFolder);  // "content/"

bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool isRegular(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Compares sizes first, then contents in pieces of 64 KiB. For 70000 bytes the rounds read 65536
// and 4464; the short one sets end-of-file on both streams and ends the loop.
bool sameBytes(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0 || sa.st_size != sb.st_size) return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    char ba[65536], bb[65536];
    while (fa && fb) {
        fa.read(ba, sizeof ba);
        fb.read(bb, sizeof bb);
        if (fa.gcount() != fb.gcount() || std::memcmp(ba, bb, static_cast<size_t>(fa.gcount())) != 0) return false;
    }
    return !fa.bad() && !fb.bad();
}

std::string md5Hex(const std::string& bytes) {
    MD5 md5;
    md5.update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    md5.finalize();
    std::unique_ptr<char[]> hex(md5.hex_digest());
    return hex.get();
}

// A flag names a folder of the base url: one plain path segment, or "0" for the root.
bool validFlag(const std::string& f) {
    // "." and ".." would pass the character test below but name the content folder itself or its
    // parent. A '/' is not among the allowed characters. "0" is valid here, so callers treat it
    // themselves.
    if (f.empty() || f == "." || f == "..") return false;
    for (char c : f)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

bool validName(const std::string& n) {
    for (char c : n)
        if (static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == 0x7f) return false;
    return n != kClientManifestName;
}

struct Source {
    std::string relPath;  // inside SRC
    std::string path;     // on disk
    std::string name;
    int depth;            // 0 at the top
};

// Regular files of the folder, hidden ones left out, by path; depth limited so a link to a
// parent folder cannot loop.
bool walk(const std::string& dir, const std::string& prefix, int depth, std::vector<Source>& out, std::string& error) {
    DIR* d = opendir(dir.c_str());
    if (!d) {
        error = "cannot read folder " + dir + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    std::vector<std::string> dirs;
    for (const std::string& n : names) {
        const std::string p = dir + "/" + n;
        struct stat st;
        // An entry that cannot be read fails the whole walk: were it skipped, its published copy
        // would be planned for removal.
        if (stat(p.c_str(), &st) != 0) {
            error = "cannot read " + p + ": " + std::strerror(errno);
            return false;
        }
        if (S_ISREG(st.st_mode)) out.push_back({prefix + n, p, n, depth});
        else if (S_ISDIR(st.st_mode)) dirs.push_back(n);
    }
    // Files of the top first, then each sub-folder's: the order the devserver lists them in.
    for (const std::string& n : dirs) {
        // The top has depth 0, so files down to depth 8 are taken and a folder below that is an
        // error.
        if (depth >= 8) {
            error = "folders nested too deep under " + dir;
            return false;
        }
        if (!walk(dir + "/" + n, prefix + n + "/", depth + 1, out, error)) return false;
    }
    return true;
}

// What OUT holds now.
struct Current {
    std::string version, manifest, signature;
    bool hasVersion = false, hasManifest = false, hasSignature = false;
    signature::SignatureFile signed_;
    bool signatureReadable = false;
};

// Missing files just leave their flags false, so a first publication into an empty or absent OUT
// needs no special path. The repository paths start with "/" and are appended directly.
Current readCurrent(const std::string& out) {
    Current c;
    c.hasVersion = readFile(out + repository::kVersionPath, c.version);
    c.hasManifest = readFile(out + repository::kManifestPath, c.manifest);
    c.hasSignature = readFile(out + repository::kSignaturePath, c.signature);
    std::string ignored;
    if (c.hasSignature) c.signatureReadable = signature::parseSignatureFile(c.signature, c.signed_, ignored);
    return c;
}

// Empty for text that is not JSON, a missing member or one that is not a string; makePlan takes
// empty as "not known". The value is copied before cJSON_Delete frees the tree it lies in.
std::string memberOf(const std::string& manifest, const char* key) {
    std::string value;
    if (cJSON* root = cJSON_ParseWithLength(manifest.data(), manifest.size())) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
        if (cJSON_IsString(item)) value = item->valuestring;
        cJSON_Delete(root);
    }
    return value;
}

// Files under OUT/content/ now (hidden ones aside), relative to OUT.
void listPublished(const std::string& out, std::vector<std::string>& files, std::vector<std::string>& temps) {
    const std::string base = out + "/" + kContent;
    std::vector<std::string> subs;
    // Looks at content/ and one level of folders under it, the only depths at which makePlan
    // places files. An absent folder adds nothing.
    auto list = [&](const std::string& dir, const std::string& prefix, bool top) {
        DIR* d = opendir(dir.c_str());
        if (!d) return;
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            const std::string p = dir + "/" + n;
            struct stat st;
            // lstat does not follow links, so a symbolic link is neither listed for removal nor
            // entered.
            if (lstat(p.c_str(), &st) != 0) continue;
            if (n.compare(0, std::strlen(kTempPrefix), kTempPrefix) == 0) {
                if (S_ISREG(st.st_mode)) temps.push_back(p);
                continue;
            }
            if (n[0] == '.') continue;
            if (S_ISREG(st.st_mode)) files.push_back(prefix + n);
            else if (S_ISDIR(st.st_mode) && top) subs.push_back(n);
        }
        closedir(d);
    };
    list(base, kContent, true);
    for (const std::string& s : subs) list(base + s, kContent + s + "/", false);
    std::sort(files.begin(), files.end());
}

// A rename is an entry in its folder, so it is sure to survive a power loss only once the folder
// itself is flushed.
bool syncDir(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// For "out/content/img" it makes "out", then "out/content", then "out/content/img". Folders that
// exist are accepted through EEXIST, and in an absolute path the search from pos + 1 steps over
// the leading slash.
bool makeDirs(const std::string& path, std::string& error) {
    std::string at;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        at = path.substr(0, pos);
        if (at.empty()) continue;
        if (mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) {
            error = "cannot make folder " + at + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Writes `bytes` (or the file `from`) beside `target`, syncs it and renames it into place.
bool writeInPlace(const std::string& target, const std::string* bytes, const std::string* from, std::string& error) {
    // Exactly one of bytes and from has to be set. The temporary file lies in the target's own
    // folder because rename replaces a file in one step only within a file system; a reader thus
    // sees the old file or the whole new one.
    const std::string dir = dirOf(target);
    if (!makeDirs(dir, error)) return false;
    std::string tmpl = dir + "/" + kTempPrefix + "XXXXXX";
    // mkstemp replaces the X's in tmpl with the name it chose and creates the file for its owner
    // only, hence the fchmod.
    const int fd = mkstemp(&tmpl[0]);
    if (fd < 0) {
        error = "cannot write in " + dir + ": " + std::strerror(errno);
        return false;
    }
    bool ok = fchmod(fd, 0644) == 0;  // web servers' workers run as another user
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. An
    // interrupted call is repeated, and any other failure clears ok, which turns later put calls
    // into no-ops.
    auto put = [&](const char* p, size_t n) {
        while (ok && n > 0) {
            const ssize_t w = write(fd, p, n);
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            if (ok) {
                p += w;
                n -= static_cast<size_t>(w);
            }
        }
    };
    if (bytes) {
        put(bytes->data(), bytes->size());
    } else {
        std::ifstream in(*from, std::ios::binary);
        ok = ok && in.good();
        char buf[65536];
        while (ok && in) {
            in.read(buf, sizeof buf);
            // The last read fails at end of file but still delivers gcount bytes, which have to be
            // written.
            put(buf, static_cast<size_t>(in.gcount()));
        }
        ok = ok && !in.bad();
    }
    // The data is flushed before the rename; otherwise a crash could leave the final name on an
    // empty or partial file.
    ok = ok && fsync(fd) == 0;
    // close may overwrite errno, so the reason of a failed write is kept; a failed rename reports
    // its own.
    const int saved = errno;
    close(fd);
    if (!ok || std::rename(tmpl.c_str(), target.c_str()) != 0) {
        error = "cannot write " + target + ": " + std::strerror(ok ? errno : saved);
        unlink(tmpl.c_str());
        return false;
    }
    return true;
}

// Keeps messages on one short line. A 32-digit hash is shown in quotes, while text over 40
// characters or with a line break appears as its length: "1.0" followed by a line break becomes "4
// bytes".
std::string quoted(const std::string& text) {
    bool plain = text.size() <= 40;
    for (char c : text) plain = plain && c >= 0x20 && c < 0x7f;
    return plain ? "\"" + text + "\"" : std::to_string(text.size()) + " bytes";
}

const char* verb(Change c) {
    switch (c) {
    case Change::kAdd: return "add";
    case Change::kReplace: return "replace";
    case Change::kRemove: return "remove";
    case Change::kKeep: break;
    }
    return "keep";
}

// had and has tell whether the file exists in OUT and in the release. Neither gives kKeep, so an
// unsigned release into an OUT without a signature changes nothing there.
Change changeOf(bool had, const std::string& before, bool has, const std::string& after) {
    if (!has) return had ? Change::kRemove : Change::kKeep;
    if (!had) return Change::kAdd;
    return before == after ? Change::kKeep : Change::kReplace;
}

} // namespace

bool Plan::upToDate() const {
    for (const Item& i : content)
        if (i.change != Change::kKeep) return false;
    return versionFile.change == Change::kKeep && manifestFile.change == Change::kKeep &&
           signatureFile.change == Change::kKeep && manifestGzipFile.change == Change::kKeep;
}

// Additions and replacements come first, then the release's own files in the order applyPlan
// handles them, then removals.
std::vector<std::string> Plan::changes() const {
    std::vector<std::string> lines;
    auto line = [&](const Item& i) {
        if (i.change != Change::kKeep) lines.push_back(std::string(verb(i.change)) + " " + i.path);
    };
    for (const Item& i : content)
        if (i.change == Change::kAdd || i.change == Change::kReplace) line(i);
    line(signatureFile);
    line(manifestGzipFile);
    line(manifestFile);
    // makePlan always gives the release a version file, so the change here is kAdd or kReplace; a
    // replacement gets ("1" -> "2") after its path.
    if (versionFile.change != Change::kKeep) {
        line(versionFile);
        if (versionFile.change == Change::kReplace)
            lines.back() += " (" + quoted(previousVersion) + " -> " + quoted(version) + ")";
        else
            lines.back() += " (" + quoted(version) + ")";
    }
    for (const Item& i : content)
        if (i.change == Change::kRemove) line(i);
    return lines;
}

std::string Plan::summary() const {
    // Counts content items, the gzip forms among them; the manifest, version and signature files
    // are left out. Sequence 0 stands for an unsigned release.
    size_t added = 0, replaced = 0, removed = 0, kept = 0;
    for (const Item& i : content) {
        if (i.change == Change::kAdd) ++added;
        else if (i.change == Change::kReplace) ++replaced;
        else if (i.change == Change::kRemove) ++removed;
        else ++kept;
    }
    std::string s = "version " + quoted(version) + ", ";
    s += sequence ? "signed, sequence " + std::to_string(sequence) : std::string("unsigned");
    s += ": " + std::to_string(added) + " added, " + std::to_string(replaced) + " replaced, " +
         std::to_string(removed) + " removed, " + std::to_string(kept) + " unchanged";
    return s;
}

// NAME.gz of a text content file, planned right after the file: kept when OUT has the same
// bytes, left out when gzip saves too little or a content file of that name exists.
void planGzipForm(const Options& o, const std::string& source, const std::string& path,
                const std::map<std::string, std::string>& byName, std::set<std::string>& targets, Plan& plan) {
    if (!o.gzipForms) return;
    const std::string name = path.substr(path.rfind('/') + 1) + ".gz";
    if (byName.count(name)) return;
    std::string bytes;
    if (!readFile(source, bytes)) return;
    const std::string form = devserver::gzipFormOf(bytes);
    // Returning without a target leaves an earlier published form to the removal pass in makePlan;
    // the same holds when gzip forms are switched off.
    if (form.empty()) return;
    const std::string formPath = path + ".gz";
    std::string published;
    const bool had = readFile(o.out + "/" + formPath, published);
    targets.insert(formPath);
    // An empty source tells applyPlan to write the bytes member. The form is not listed in the
    // manifest.
    plan.content.push_back({formPath, changeOf(had, published, true, form), "", form});
}

bool makePlan(const Options& o, Plan& plan, std::string& error) {
    plan = Plan();
    if (o.source.empty() || o.out.empty()) {
        error = "a content folder and an output folder are needed";
        return false;
    }
    char srcReal[PATH_MAX], outReal[PATH_MAX];
    if (!realpath(o.source.c_str(), srcReal)) {
        error = "cannot read content folder " + o.source + ": " + std::strerror(errno);
        return false;
    }
    if (realpath(o.out.c_str(), outReal)) {
        // realpath has resolved links, so the true places are compared. The added slash makes
        // whole folder names count: "/a/site2/" does not begin with "/a/site/". Equal paths are
        // refused too.
        const std::string s = std::string(srcReal) + "/", t = std::string(outReal) + "/";
        if (s.compare(0, t.size(), t) == 0 || t.compare(0, s.size(), s) == 0) {
            error = "the content folder and the output folder must not contain one another";
            return false;
        }
    }

    const Current cur = readCurrent(o.out);
    devserver::RepositoryOptions repo;
    // Settings not given are carried over from the published manifest, so only the first
    // publication has to name all three.
    repo.mainVersion = !o.mainVersion.empty() ? o.mainVersion : memberOf(cur.manifest, "main_version");
    repo.quickLogin = !o.quickLogin.empty() ? o.quickLogin : memberOf(cur.manifest, "quick_login");
    repo.baseUrl = !o.baseUrl.empty() ? o.baseUrl : memberOf(cur.manifest, "base_url");
    const char* missing = repo.mainVersion.empty() ? "--main-version"
                          : repo.quickLogin.empty() ? "--quick-login"
                          : repo.baseUrl.empty()    ? "--base-url"
                                                    : nullptr;
    if (missing) {
        error = std::string(missing) + " is needed (OUT has no manifest to take it from)";
        return false;
    }
    const std::string& b = repo.baseUrl;
    if ((b.compare(0, 7, "http://") != 0 && b.compare(0, 8, "https://") != 0) || b.back() != '/') {
        error = "the base url must start with http:// or https:// and end with '/' (files are fetched from base url "
                "+ flag + '/' + name), got " + b;
        return false;
    }
    // Rules are checked before any file is matched, so a bad one is reported even if no file would
    // use it. Since an empty flag is refused here, an empty flag further down means that no rule
    // matched.
    for (const FlagRule& r : o.flags) {
        if (r.flag != "0" && !validFlag(r.flag)) {
            error = "flag '" + r.flag + "' of pattern '" + r.pattern + "': a flag is \"0\" or a folder name of letters, "
                    "digits, '.', '_' and '-'";
            return false;
        }
    }

    std::vector<Source> sources;
    if (!walk(srcReal, "", 0, sources, error)) return false;
    std::vector<devserver::RepositoryFile> files;
    std::map<std::string, std::string> byName;  // name -> source path, for duplicates
    std::set<std::string> targets;
    for (const Source& s : sources) {
        std::string flag;
        for (const FlagRule& r : o.flags) {
            if (fnmatch(r.pattern.c_str(), s.relPath.c_str(), 0) == 0) {
                flag = r.flag;
                break;
            }
        }
        if (flag.empty()) {
            if (s.depth == 0) {
                flag = "0";
            } else if (s.depth == 1) {
                flag = s.relPath.substr(0, s.relPath.find('/'));
                // A folder named "0" would be mistaken for the top, whose flag is "0".
                if (!validFlag(flag) || flag == "0") {
                    error = "folder '" + flag + "' cannot be a flag: letters, digits, '.', '_' and '-' only, not \"0\" (" +
                            s.relPath + ")";
                    return false;
                }
            } else {
                error = s.relPath + " is nested deeper than one sub-folder; give it a flag with --flag";
                return false;
            }
        }
        if (!validName(s.name)) {
            error = s.relPath + ": the app cannot keep a file of that name (control characters, '\\' or " +
                    kClientManifestName + ")";
            return false;
        }
        // Two folders may not hold the same name, even under different flags: a/x.png and b/x.png
        // are refused.
        auto dup = byName.find(s.name);
        if (dup != byName.end()) {
            error = s.name + " appears twice (" + dup->second + ", " + s.relPath +
                    "): the app's content folder is flat, names must differ";
            return false;
        }
        byName[s.name] = s.relPath;
        // Flag "0" gives content/x.png, flag "img" gives content/img/x.png.
        const std::string path = kContent + (flag == "0" ? "" : flag + "/") + s.name;
        const std::string digest = devserver::fileMd5Hex(s.path);
        if (digest.empty()) {
            error = "cannot read " + s.path;
            return false;
        }
        struct stat st;
        files.push_back({s.name, flag, digest, s.path, stat(s.path.c_str(), &st) == 0 ? st.st_size : -1});
        targets.insert(path);
        const std::string outPath = o.out + "/" + path;
        Change c = !isRegular(outPath) ? Change::kAdd : sameBytes(s.path, outPath) ? Change::kKeep : Change::kReplace;
        plan.content.push_back({path, c, s.path});
        planGzipForm(o, s.path, path, byName, targets, plan);
    }
    std::vector<std::string> published, temps;
    listPublished(o.out, published, temps);
    // A file that was dropped, or moved to another flag, has its old path missing from targets and
    // is removed.
    for (const std::string& p : published)
        if (!targets.count(p)) plan.content.push_back({p, Change::kRemove, ""});

    devserver::UpdateRepository manifest(repo);
    manifest.setFiles(files);
    plan.manifest = manifest.manifestText();
    // Without a given version the manifest's hash serves, so the version changes when a listed
    // name, flag, digest or size does.
    plan.version = !o.version.empty() ? o.version : md5Hex(plan.manifest);
    plan.previousVersion = cur.version;
    plan.previousSequence = cur.signatureReadable ? cur.signed_.sequence : 0;

    if (!o.signingKey.empty()) {
        signature::SigningKey key;
        if (!key.load(o.signingKey, error)) return false;
        const bool sameRelease = cur.hasManifest && cur.hasVersion && cur.manifest == plan.manifest &&
                                 cur.version == plan.version;
        uint64_t seq = 0;
        std::string reason;
        // The check uses the public half of the key now in use, so signing with another key makes
        // a new signature even for unchanged content.
        const bool stillValid = sameRelease && cur.hasSignature &&
                                signature::verify(key.publicKey(), cur.version, cur.manifest, cur.signature, seq,
                                                  reason) == signature::Verdict::kValid;
        // A valid signature of the same release is kept with its number, so publishing again
        // changes nothing.
        if (stillValid && (o.sequence == 0 || o.sequence == seq)) {
            plan.signature = cur.signature;
            plan.sequence = seq;
        } else {
            if (o.sequence != 0 && o.sequence <= plan.previousSequence) {
                error = "--sequence " + std::to_string(o.sequence) + " is not above OUT's current sequence " +
                        std::to_string(plan.previousSequence) + ": each release needs a higher number than the last";
                return false;
            }
            // From a current 7, no given number leads to 8 and a given 12 to 12, while 7 or 3 has
            // been refused above. With no readable signature in OUT the previous number is 0, so
            // the first is 1.
            plan.sequence = o.sequence ? o.sequence : plan.previousSequence + 1;
            plan.signature = key.signRelease(plan.sequence, plan.version, plan.manifest);
            if (cur.signatureReadable && cur.signed_.publicKey != key.publicKey())
                plan.warnings.push_back("OUT was signed with another key: apps must be given the new public key " +
                                        signature::toHex(key.publicKey()));
        }
    } else if (cur.hasSignature) {
        plan.warnings.push_back("OUT was signed and this release is not: its signature is removed, and apps that "
                                "check signatures will refuse the release");
    }
    const std::string versionPath = rel(repository::kVersionPath), manifestPath = rel(repository::kManifestPath),
                      signaturePath = rel(repository::kSignaturePath);
    plan.versionFile = {versionPath, changeOf(cur.hasVersion, cur.version, true, plan.version), ""};
    plan.manifestFile = {manifestPath, changeOf(cur.hasManifest, cur.manifest, true, plan.manifest), ""};
    std::string oldForm;
    const bool hadForm = readFile(o.out + repository::kManifestPath + ".gz", oldForm);
    const std::string form = o.gzipForms ? devserver::gzipFormOf(plan.manifest) : std::string();
    // A stale form would be served in the manifest's place: it goes when there is none now.
    plan.manifestGzipFile = {manifestPath + ".gz", changeOf(hadForm, oldForm, !form.empty(), form), "", form};
    // An empty signature counts as no file, so one that OUT still has is marked for removal.
    plan.signatureFile = {signaturePath,
                          changeOf(cur.hasSignature, cur.signature, !plan.signature.empty(), plan.signature), ""};
    return true;
}

// A failure stops at once and undoes nothing. Files already renamed stay in place, and a new
// makePlan compares against them and plans what is left.
bool applyPlan(const Options& o, const Plan& plan, std::string& error) {
    std::vector<std::string> published, temps;
    listPublished(o.out, published, temps);
    // Left by a publication that was stopped half-way.
    for (const std::string& t : temps) unlink(t.c_str());

    // Stale gzip forms first: a static server would send one in its file's place.
    for (const Item& i : plan.content) {
        // The length test comes before size() - 3, which would wrap around for a shorter path.
        if (i.change != Change::kRemove || i.path.size() < 3 || i.path.compare(i.path.size() - 3, 3, ".gz") != 0)
            continue;
        const std::string target = o.out + "/" + i.path;
        if (unlink(target.c_str()) != 0 && errno != ENOENT) {
            error = "cannot remove " + target + ": " + std::strerror(errno);
            return false;
        }
    }
    std::set<std::string> touched;
    for (const Item& i : plan.content) {
        if (i.change != Change::kAdd && i.change != Change::kReplace) continue;
        const std::string target = o.out + "/" + i.path;
        const bool written = i.source.empty() ? writeInPlace(target, &i.bytes, nullptr, error)
                                              : writeInPlace(target, nullptr, &i.source, error);
        if (!written) return false;
        touched.insert(dirOf(target));
    }
    // The content's renames are flushed before the manifest that lists them is written. Collecting
    // the folders in a set flushes each one once.
    for (const std::string& d : touched)
        if (!syncDir(d)) {
            error = "cannot flush folder " + d + ": " + std::strerror(errno);
            return false;
        }
    // The release's own files last, the version text after everything it vouches for.
    const std::string meta = o.out + "/" + dirOf(plan.manifestFile.path);
    if (plan.signatureFile.change == Change::kRemove) {
        if (unlink((o.out + "/" + plan.signatureFile.path).c_str()) != 0 && errno != ENOENT) {
            error = "cannot remove the old signature: " + std::string(std::strerror(errno));
            return false;
        }
    } else if (plan.signatureFile.change != Change::kKeep &&
               !writeInPlace(o.out + "/" + plan.signatureFile.path, &plan.signature, nullptr, error)) {
        return false;
    }
    const std::string manifestForm = o.out + "/" + plan.manifestGzipFile.path;
    if (plan.manifestGzipFile.change == Change::kRemove && unlink(manifestForm.c_str()) != 0 && errno != ENOENT) {
        error = "cannot remove " + manifestForm + ": " + std::strerror(errno);
        return false;
    }
    if ((plan.manifestGzipFile.change == Change::kAdd || plan.manifestGzipFile.change == Change::kReplace) &&
        !writeInPlace(manifestForm, &plan.manifestGzipFile.bytes, nullptr, error))
        return false;
    if (plan.manifestFile.change != Change::kKeep &&
        !writeInPlace(o.out + "/" + plan.manifestFile.path, &plan.manifest, nullptr, error))
        return false;
    if (plan.versionFile.change != Change::kKeep &&
        !writeInPlace(o.out + "/" + plan.versionFile.path, &plan.version, nullptr, error))
        return false;
    // Flushed before old files are deleted, so a crash does not bring back a manifest whose files
    // are gone.
    if (!syncDir(meta)) {
        error = "cannot flush folder " + meta + ": " + std::strerror(errno);
        return false;
    }
    // Files no longer listed, once nothing points at them.
    std::set<std::string> emptied;
    for (const Item& i : plan.content) {
        if (i.change != Change::kRemove) continue;
        const std::string target = o.out + "/" + i.path;
        // The .gz files removed at the start come up again here and give ENOENT, which counts as
        // done.
        if (unlink(target.c_str()) != 0 && errno != ENOENT) {
            error = "cannot remove " + target + ": " + std::strerror(errno);
            return false;
        }
        emptied.insert(dirOf(target));
    }
    // rmdir refuses a folder that still holds something, so its result is not checked; content/
    // itself is kept even when empty.
    for (const std::string& d : emptied)
        if (d != o.out + "/" + kContent.substr(0, kContent.size() - 1)) rmdir(d.c_str());  // only when empty
    return true;
}

} // namespace publish
