#pragma once
// The persistent settings store: text, integer, boolean and double values under text keys,
// kept in memory and written to "settings.txt" in the writable folder by flush().
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace engine {

class UserDefault {
public:
    static constexpr const char* kFileName = "settings.txt";

    // Loads the file from the writable folder on first use.
    static UserDefault* getInstance();

    std::string getStringForKey(const std::string& key, const std::string& defaultValue = "");
    // A stored value that is not a number of the asked kind gives the default.
    int getIntegerForKey(const std::string& key, int defaultValue = 0);
    bool getBoolForKey(const std::string& key, bool defaultValue = false);
    double getDoubleForKey(const std::string& key, double defaultValue = 0.0);
    float getFloatForKey(const std::string& key, float defaultValue = 0.0f) {
        return static_cast<float>(getDoubleForKey(key, defaultValue));
    }

    void setStringForKey(const std::string& key, const std::string& value);
    // Takes the text over rather than copying it (a value of megabytes is held once).
    void setStringForKey(const std::string& key, std::string&& value);
    void setIntegerForKey(const std::string& key, int value);
    void setBoolForKey(const std::string& key, bool value);
    void setDoubleForKey(const std::string& key, double value);
    void setFloatForKey(const std::string& key, float value) { setDoubleForKey(key, value); }

    bool hasKey(const std::string& key);
    // The stored text's length (0 when there is none), without a copy of it.
    size_t lengthOfValueForKey(const std::string& key);
    // Whether a value is stored under the key and is exactly `text`, without a copy of it.
    bool isValueForKey(const std::string& key, std::string_view text);
    void deleteValueForKey(const std::string& key);

    // Writes every value to the file as a whole (temporary file, sync, rename). On failure
    // the file on disk keeps the values of the last successful flush, the values stay in
    // memory, and the next flush tries again.
    bool flush();

    // Drops what is in memory and reads the file of the current writable folder again
    // (a restart, for tests; the desktop player after switching folders).
    void reload();
    std::string getFilePath();

private:
    UserDefault() = default;
    void ensureLoaded();
    void setValue(const std::string& key, std::string value);
    bool lookup(const std::string& key, std::string& out);

    std::mutex lock_;
    std::map<std::string, std::string> values_;
    bool loaded_ = false;
    bool dirty_ = false;
};

} // namespace engine
