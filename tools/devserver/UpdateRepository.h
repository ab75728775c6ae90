#pragma once
// Builds what the update server serves from a content folder: the version text and the
// manifest with one entry per file. Files at the folder's top have flag "0"; files in a
// sub-folder have that sub-folder's name as flag.
#include <map>
#include <string>
#include <vector>

namespace devserver {

struct RepositoryOptions {
    std::string root;            // content folder
    std::string version = "1";   // the version text
    std::string mainVersion = "1.0.0";  // the desktop player's default bundle version
    std::string quickLogin;      // empty: the server's own /game
    std::string baseUrl;         // filled by the server when empty
    bool omitQuickLogin = false;
    bool omitMainVersion = false;
    // Names whose listed digest is wrong, so a client must refuse what it downloads.
    std::vector<std::string> wrongDigest;
    // Extra raw entries appended to "res" as they are (for hostile manifests).
    std::vector<std::string> extraEntries;
    // Bytes of filler in an extra member "padding", for huge manifests.
    size_t padding = 0;
};

struct RepositoryFile {
    std::string name;
    std::string flag;
    std::string md5;
    std::string path;  // on disk
    long long size = -1;  // bytes, listed as "size" when known
};

class UpdateRepository {
public:
    explicit UpdateRepository(RepositoryOptions options) : options_(std::move(options)) {}
    // Reads the folder anew; false when it cannot be read.
    bool scan(std::string& error);
    const std::vector<RepositoryFile>& files() const { return files_; }
    // In place of scan(), files listed by someone else (the publisher), in manifest order.
    void setFiles(std::vector<RepositoryFile> files) { files_ = std::move(files); }
    std::string manifestText() const;
    const RepositoryOptions& options() const { return options_; }
    RepositoryOptions& options() { return options_; }

private:
    RepositoryOptions options_;
    std::vector<RepositoryFile> files_;
};

std::string fileMd5Hex(const std::string& path);

} // namespace devserver
