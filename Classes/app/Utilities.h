#pragma once
// Process-wide answers for scripts and native code: bundle version and name (set by the Java
// part), platform code, and script-file execution.
#include <string>

class Utilities {
public:
    static Utilities* getSingleton();

    // Runs a script file (resolved through the engine's file utilities) as one chunk; a file
    // that cannot be read is skipped silently, a precompiled chunk is refused with one log
    // line. Errors are the script engine's to report, and are kept in ScriptFailures.
    void executeLua(const char* path);
    // The chunk's name, which errors and tracebacks show: the file's content name (its path
    // inside the content folder or the package: "game.out"), else the path as given.
    static std::string chunkNameFor(const std::string& given, const std::string& full);

    std::string getBundleVersion() const { return bundleVersion_; }
    std::string getBundleName() const { return bundleName_; }
    void setBundleVersion(const std::string& version) { bundleVersion_ = version; }
    void setBundleName(const std::string& name) { bundleName_ = name; }

    // 2: this platform. Scripts call it "getPlatfrom": the spelling stays.
    int getPlatfrom() const { return 2; }
    // No separate application path here: false, `path` untouched.
    bool getAppPath(std::string& path) const;
    // Shows nothing on this platform and never calls the handler (which it releases).
    void messageBox(int handler, const char* title, const char* text, const char* okButton, const char* cancelButton);
    bool addSkipBackupAttributeToItemAtURL(const char* path);
    void setPushNotificationEnabled(bool enabled);
    // The installed package's path + "/assets/" + relative.
    std::string fullPathFromRelativeFilePathInBundle(const char* relative) const;

private:
    Utilities() = default;
    std::string bundleVersion_;
    std::string bundleName_;
};
