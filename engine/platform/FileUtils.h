#pragma once
// Folders and whole-file access: the writable folder, where resources are searched, and
// atomic file replacement.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace engine {

class FileUtils {
public:
    static FileUtils* getInstance();

    // Per-install writable folder, always ending with "/" and created on first use. Default,
    // for the app named NAME: $NAME_HOME (upper case), else $XDG_DATA_HOME/NAME/, else
    // ~/.local/share/NAME/.
    std::string getWritablePath();
    // The app names itself before the writable folder is first asked for; "engine" until then.
    void setAppName(const std::string& name);
    // For tests and the desktop player; "/" is added when missing and the folder is created.
    void setWritablePath(const std::string& path);

    // Resource look-up for a relative name, first hit wins:
    //   1. dynamic resource folder/name (downloaded content, when set)
    //   2. resource root + resource directory/name, then resource root + name
    //   3. app package folder/name (when set)
    // Without a resource root the working directory is used.
    void setDynamicResourcePath(const std::string& path);
    std::string getDynamicResourcePath() const;
    void setResourceRoot(const std::string& path);
    std::string getResourceRoot() const;
    void setResourceDirectory(const std::string& dir);
    std::string getResourceDirectory() const;
    void setPackagePath(const std::string& path);
    std::string getPackagePath() const;

    // Absolute paths come back unchanged, and so does a name found nowhere.
    std::string fullPathForFilename(const std::string& name) const;
    static bool isAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

    // Relative paths are resolved with fullPathForFilename first. Regular files only.
    bool isFileExist(const std::string& path) const;
    bool isDirectoryExist(const std::string& path) const;

    // Whole-file data, binary safe. False (and `out` empty) when the file cannot be read.
    bool getFileData(const std::string& path, std::string& out) const;
    // Empty when the file cannot be read; use the form above to tell that from an empty file.
    std::string getFileData(const std::string& path) const;
    // Buffer allocated with new[], owned by the caller; null when unreadable. The mode is
    // accepted for callers written against fopen modes; data is always read as binary.
    unsigned char* getFileData(const char* path, const char* mode, unsigned long* size) const;

    // Replaces the file as a whole: written to "<path>.tmp", synced, then renamed over the
    // path, so a crash or a full disk leaves either the old or the new content, never a mix.
    bool writeFile(const std::string& path, const std::string& data);
    // The same, the bytes given piece by piece: `next` fills `chunk` and returns true while
    // there are more, so a large file is never held whole in memory.
    bool writeFile(const std::string& path, const std::function<bool(std::string& chunk)>& next);
    // mkdir -p; true when the folder exists afterwards.
    static bool createDirectories(const std::string& path);
    bool removeFile(const std::string& path);

    // The app's folders: the one rule for every path a script names (AppFolders.cpp). Writing
    // is allowed strictly inside the writable folder and the host's folders; reading there
    // too, and in the resource root (when one was set) and the package folder. Decided on the
    // resolved path: symbolic links and ".." are followed, and a name that does not exist yet
    // is judged by its folder. Gives that resolved path, or "" when the access is refused.
    // `alsoInside`: a folder allowed besides them for this one access (a screenshot's folder).
    enum class Access { Read, Write };
    std::string resolveInAppFolders(const std::string& path, Access access, const std::string& alsoInside = "");
    // A folder beyond the writable one that the host lets scripts write into, by role (the
    // screenshot folder); an empty path takes the role's folder away.
    void setHostFolder(const std::string& role, const std::string& path);
    // The folders resolveInAppFolders allows, as they are named (not resolved).
    std::vector<std::string> appFolders(Access access);
    // getFileData, writeFile and removeFile as scripts have them: a file outside the app's
    // folders is one that cannot be read ("") or written or removed (false).
    std::string getFileDataForScript(const std::string& path);
    bool writeFileForScript(const std::string& path, const std::string& data);
    bool removeFileForScript(const std::string& path);

private:
    FileUtils() = default;
    mutable std::mutex lock_;  // guards the paths below; file access itself takes no lock
    std::mutex writeLock_;     // one writer at a time per process, as temp names are fixed
    std::string appName_ = "engine";
    std::string writablePath_;
    std::string dynamicPath_;
    std::string resourceRoot_;
    std::string resourceDir_;
    std::string packagePath_;
    std::map<std::string, std::string> hostFolders_;
};

} // namespace engine
