/*
 * Holds one process-wide set of settings and pushes some of them into the engine as they change.
 * The single instance starts from the compiled-in defaults, and text values from a config file or
 * the environment then replace them. A config file is checked completely before its first value is
 * stored. TLS trust, the picture budget and the Lua memory limit are copied into engine globals,
 * so a change to one of those fields must be followed by its apply method; the other values are
 * simply read through the getters.
 */
#include "update/DeploymentSettings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>

#include "engine/lua/LuaEngine.h"
#include "engine/network/TlsTrust.h"
#include "engine/network/UrlEncode.h"
#include "engine/platform/Log.h"
#include "engine/scene/Texture2D.h"
#include "update/ZtHttpRequest.h"
#include "update/ManifestSignature.h"

namespace {
// Defaults: the development update server on this machine, the Play store page.
constexpr const char* kDefaultUpdateServer = "http://127.0.0.1:8080";
constexpr const char* kDefaultStorePage = "https://play.google.com/store/apps/details";
constexpr const char* kDefaultGameDomain = "127.0.0.1";
constexpr const char* kDefaultPlatformId = "2";
constexpr const char* kDefaultAppStoreId = "com.brevo.tarnwick";
// The three size defaults come from the classes that enforce them, so a changed default there
// carries over here.
constexpr int64_t kDefaultMaxFileSize = ZtHttpRequest::kDefaultMaxBodySize;
constexpr int64_t kDefaultPictureBudget = static_cast<int64_t>(engine::TextureCache::kDefaultBudget);
constexpr int64_t kDefaultLuaMemoryLimit = static_cast<int64_t>(engine::LuaEngine::kDefaultMemoryLimit);

// Also strips "\r", so a file with Windows line ends reads the same; a blank text comes back
// empty.
std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// A positive number of bytes, optionally with K, M or G (powers of 1024).
bool parseSize(const std::string& text, int64_t& bytes) {
    // strtoll alone would accept leading blanks and a sign, so the first character must be a
    // digit.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    // strtoll sets errno on overflow but never clears it, so an older error would otherwise refuse
    // a good number.
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    int shift = 0;
    if (*end == 'K' || *end == 'k') shift = 10;
    else if (*end == 'M' || *end == 'm') shift = 20;
    else if (*end == 'G' || *end == 'g') shift = 30;
    if (shift) ++end;
    // Anything after the one unit letter is refused, as in "64MB". The limit is shifted down
    // instead of n up, so the test itself cannot overflow. "64M" passes and gives 64 << 20 =
    // 67108864. `bytes` is written only on success, so callers may pass a live field.
    if (errno || *end || n <= 0 || n > (INT64_MAX >> shift)) return false;
    bytes = static_cast<int64_t>(n) << shift;
    return true;
}

// Must name the same keys as the chain in set(): loadConfigFile checks against this list and
// ignores what set() returns.
const char* const kKnownKeys[] = {"update_server", "store_page_url", "game_domain", "platform_id",
                                  "app_store_id", "max_file_size", "manifest_public_key", "ca_file",
                                  "pinned_public_key", "picture_budget", "lua_memory_limit"};

} // namespace

DeploymentSettings& DeploymentSettings::get() {
    static DeploymentSettings settings;
    return settings;
}

// Also run by the constructor, so the first get() already sets the engine's limits and TLS trust.
// Each apply call reads the fields and has to come after their assignment.
void DeploymentSettings::resetToDefaults() {
    updateServer_ = kDefaultUpdateServer;
    storePageBase_ = kDefaultStorePage;
    gameDomain_ = kDefaultGameDomain;
    platformId_ = kDefaultPlatformId;
    appStoreId_ = kDefaultAppStoreId;
    maxFileSize_ = kDefaultMaxFileSize;
    pictureBudget_ = kDefaultPictureBudget;
    applyPictureBudget();
    luaMemoryLimit_ = kDefaultLuaMemoryLimit;
    applyLuaMemoryLimit();
    manifestPublicKey_.clear();
    caFile_.clear();
    pinnedPublicKey_.clear();
    applyTlsTrust();
}

void DeploymentSettings::applyTlsTrust() const { engine::setTlsTrust({caFile_, pinnedPublicKey_}); }

void DeploymentSettings::applyPictureBudget() const {
    // A 32-bit phone's size_t: a budget past it is no budget at all.
    const uint64_t b = std::min<uint64_t>(static_cast<uint64_t>(pictureBudget_), std::numeric_limits<size_t>::max());
    engine::TextureCache::getInstance()->setBudget(static_cast<size_t>(b));
}

// Without the clamp, a 32-bit size_t would cut 8G (8589934592) down to 0; with it the limit
// becomes 4294967295.
void DeploymentSettings::applyLuaMemoryLimit() const {
    const uint64_t b = std::min<uint64_t>(static_cast<uint64_t>(luaMemoryLimit_), std::numeric_limits<size_t>::max());
    engine::LuaEngine::setMemoryLimit(static_cast<size_t>(b));
}

// A base that already has a query gets "&": "details?hl=en" continues as "details?hl=en&id=",
// plain "details" as "details?id=".
std::string DeploymentSettings::storePageUrl(const std::string& storeId) const {
    const char sep = storePageBase_.find('?') == std::string::npos ? '?' : '&';
    return storePageBase_ + sep + "id=" + engine::percentEncode(storeId);
}

void DeploymentSettings::setUpdateServer(const std::string& url) {
    std::string u = url;
    while (!u.empty() && u.back() == '/') u.pop_back();
    updateServer_ = u;
}

bool DeploymentSettings::set(const std::string& key, const std::string& value) {
    if (key == "update_server") setUpdateServer(value);
    else if (key == "store_page_url") storePageBase_ = value;
    else if (key == "game_domain") gameDomain_ = value;
    else if (key == "platform_id") platformId_ = value;
    else if (key == "app_store_id") appStoreId_ = value;
    // Kept as given even when it is no key: the update then refuses every manifest rather
    // than take them unchecked.
    else if (key == "manifest_public_key") manifestPublicKey_ = value;
    else if (key == "ca_file" || key == "pinned_public_key") {
        (key == "ca_file" ? caFile_ : pinnedPublicKey_) = value;
        applyTlsTrust();
    } else if (key == "max_file_size") return parseSize(value, maxFileSize_);
    else if (key == "picture_budget") {
        if (!parseSize(value, pictureBudget_)) return false;
        applyPictureBudget();
    } else if (key == "lua_memory_limit") {
        if (!parseSize(value, luaMemoryLimit_)) return false;
        applyLuaMemoryLimit();
    } else return false;
    return true;
}

bool DeploymentSettings::isKey(const std::string& key) {
    for (const char* k : kKnownKeys)
        if (key == k) return true;
    return false;
}

bool DeploymentSettings::loadConfigFile(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read config file " + path;
        return false;
    }
    std::map<std::string, std::string> values;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        // Splits at the first "=" only, so a value may contain more of them, such as the padding
        // of a Base64 pin.
        const size_t eq = t.find('=');
        const std::string key = eq == std::string::npos ? t : trim(t.substr(0, eq));
        if (eq == std::string::npos || !isKey(key)) {
            error = path + ":" + std::to_string(number) + ": expected one of update_server, store_page_url, "
                    "game_domain, platform_id, app_store_id, max_file_size, manifest_public_key, ca_file, "
                    "pinned_public_key, picture_budget, lua_memory_limit followed by = and a value";
            return false;
        }
        const std::string value = trim(t.substr(eq + 1));
        int64_t size = 0;
        std::string raw, why;
        // `size` and `raw` are discarded: the parsers run here only to reject a bad value while
        // nothing has been changed yet.
        if ((key == "max_file_size" || key == "picture_budget" || key == "lua_memory_limit") && !parseSize(value, size)) {
            error = path + ":" + std::to_string(number) + ": " + key + " needs a positive number of bytes "
                    "(K, M or G may follow), got '" + value + "'";
            return false;
        }
        if (key == "manifest_public_key" && !signature::parsePublicKey(value, raw, why)) {
            error = path + ":" + std::to_string(number) + ": manifest_public_key: " + why;
            return false;
        }
        // When a key is repeated, its last line wins.
        values[key] = value;
    }
    for (const auto& kv : values) set(kv.first, kv.second);
    return true;
}

void DeploymentSettings::loadFromEnvironment() {
    if (const char* cfg = std::getenv("TARNWICK_CONFIG")) {
        std::string error;
        if (*cfg && !loadConfigFile(cfg, error)) engine::log("%s", error.c_str());
    }
    // Read after the config file so that this variable overrides the file's update_server, and it
    // still counts when the file was refused. An empty variable is treated as unset.
    if (const char* server = std::getenv("TARNWICK_UPDATE_SERVER")) {
        if (*server) setUpdateServer(server);
    }
}
