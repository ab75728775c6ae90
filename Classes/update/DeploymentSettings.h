#pragma once
// Deployment settings: compiled-in defaults that a desktop run may override, from the
// environment (TARNWICK_UPDATE_SERVER, TARNWICK_CONFIG) or a config file of "key = value"
// lines. Keys: update_server, store_page_url, game_domain, platform_id, app_store_id,
// max_file_size, manifest_public_key, ca_file, pinned_public_key, picture_budget,
// lua_memory_limit.
#include <cstdint>
#include <string>

class DeploymentSettings {
public:
    static DeploymentSettings& get();

    // Scheme, host and port, without a trailing "/".
    const std::string& updateServer() const { return updateServer_; }
    // The store page; the store identifier goes into its "id" query key.
    const std::string& storePageBase() const { return storePageBase_; }
    std::string storePageUrl(const std::string& storeId) const;
    const std::string& gameDomain() const { return gameDomain_; }
    const std::string& platformId() const { return platformId_; }
    const std::string& appStoreId() const { return appStoreId_; }
    // Largest content file the update fetches, in bytes (each is held in memory whole).
    int64_t maxFileSize() const { return maxFileSize_; }
    void setMaxFileSize(int64_t bytes) { maxFileSize_ = bytes; }
    // Bytes the texture cache's decoded pictures may take together (TextureCache::setBudget);
    // a setting applies it at once.
    int64_t pictureBudget() const { return pictureBudget_; }
    // Bytes the Lua state may grow to while scripts run (LuaEngine::setMemoryLimit); a
    // setting applies it at once.
    int64_t luaMemoryLimit() const { return luaMemoryLimit_; }
    // The publisher's Ed25519 public key (64 hex digits): when set, the update takes only
    // manifests signed with it. Empty: manifests are not checked.
    const std::string& manifestPublicKey() const { return manifestPublicKey_; }
    // HTTPS trust of every transfer: a CA file in place of the system's authorities, and a
    // libcurl public-key pin ("sha256//BASE64"). Empty: libcurl's defaults.
    const std::string& caFile() const { return caFile_; }
    const std::string& pinnedPublicKey() const { return pinnedPublicKey_; }

    void setUpdateServer(const std::string& url);
    // False (and nothing changed) for an unknown key or a value the key cannot take.
    bool set(const std::string& key, const std::string& value);
    static bool isKey(const std::string& key);
    // False with a message when the file cannot be read or has a bad line; nothing is
    // changed then.
    bool loadConfigFile(const std::string& path, std::string& error);
    // Reads TARNWICK_CONFIG (a config file), then TARNWICK_UPDATE_SERVER.
    void loadFromEnvironment();
    void resetToDefaults();

private:
    DeploymentSettings() { resetToDefaults(); }
    void applyTlsTrust() const;
    void applyPictureBudget() const;
    void applyLuaMemoryLimit() const;
    std::string updateServer_, storePageBase_, gameDomain_, platformId_, appStoreId_;
    int64_t maxFileSize_ = 0;
    int64_t pictureBudget_ = 0;
    int64_t luaMemoryLimit_ = 0;
    std::string manifestPublicKey_, caFile_, pinnedPublicKey_;
};
