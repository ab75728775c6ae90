/*
 * Keeps one string table for the whole process behind a mutex that each call holds until it
 * returns; setting an existing key overwrites its value.
 */
#include "engine/jni/HostSettings.h"

#include <mutex>

namespace engine {

namespace {
std::mutex g_lock;
// Built on first use, so it is ready even for a call made during static initialisation.
std::map<std::string, std::string>& table() {
    static std::map<std::string, std::string> t;
    return t;
}
} // namespace

void HostSettings::set(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> hold(g_lock);
    table()[key] = value;
}

std::string HostSettings::get(const std::string& key, const std::string& fallback) {
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = table().find(key);
    return it == table().end() ? fallback : it->second;
}

bool HostSettings::has(const std::string& key) {
    std::lock_guard<std::mutex> hold(g_lock);
    return table().count(key) != 0;
}

// Returns a copy, which the caller can walk without the lock while others change the table.
std::map<std::string, std::string> HostSettings::all() {
    std::lock_guard<std::mutex> hold(g_lock);
    return table();
}

void HostSettings::clear() {
    std::lock_guard<std::mutex> hold(g_lock);
    table().clear();
}

} // namespace engine
