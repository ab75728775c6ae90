#pragma once
// --watch: the version text follows the content folder, so saving a file publishes it. The
// version is the --content-version text, a dash and a digest of the folder's listing (names, flags,
// file digests): the same files give the same version, any change gives a new one, and the
// manifest, built from the folder at each request, follows by itself.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace devserver {

std::string watchedVersion(const std::string& base, const std::string& root);

// Looks at the folder a few times a second (names, sizes, modification times) and reports each
// new version, so a developer sees the edit arrive; the served version never waits for it.
class ContentWatcher {
public:
    using Report = std::function<void(const std::string& version)>;
    ContentWatcher(std::string base, std::string root, Report report, int intervalMs = 250);
    ~ContentWatcher();
    ContentWatcher(const ContentWatcher&) = delete;
    ContentWatcher& operator=(const ContentWatcher&) = delete;

    void start();
    void stop();

private:
    void run();
    std::string base_, root_;
    Report report_;
    int intervalMs_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace devserver
