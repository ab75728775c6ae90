#pragma once
// Deployment settings the platform host may override before launch (the desktop player's
// options and config file, for instance "update_server"). Compiled-in defaults stay with the
// code that reads them: get() hands back the default when the host said nothing.
#include <map>
#include <string>

namespace engine {

class HostSettings {
public:
    static void set(const std::string& key, const std::string& value);
    static std::string get(const std::string& key, const std::string& fallback = std::string());
    static bool has(const std::string& key);
    static std::map<std::string, std::string> all();
    static void clear(); // tests
};

} // namespace engine
