/*
 * Gives tests scratch folders and whole-file reads and writes, and records what the engine sends
 * to the Android log and the notification center. Both recorders work by lifetime: the constructor
 * hooks in a callback that appends to a list, and the destructor takes it out again. The log lines
 * sit behind a mutex, while the notification posts are a plain vector without one.
 */
#include "support/BridgeTestUtil.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "engine/base/Containers.h"
#include "engine/platform/NotificationCenter.h"
#include "support/TempDir.h"

namespace jvmtest {

std::string makeTempDir() {
    // The library keeps the paths it is given until the process ends: so do the folders.
    static std::vector<std::unique_ptr<testsupport::TempDir>> made;
    made.push_back(std::make_unique<testsupport::TempDir>());
    // The slash at the end lets callers append a file name directly, as in dir + "store.json".
    return made.back()->path() + "/";
}

void writeFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary);
    f << data;
}

// A file that can't be opened reads as "", the same as an empty one; exists tells them apart.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

struct AndroidLogCapture::State {
    mutable std::mutex lock;
    std::vector<std::string> lines;
};

AndroidLogCapture::AndroidLogCapture() : state_(new State) {
    State* s = state_;
    engine::setAndroidLogObserver([s](int, const std::string& tag, const std::string& text) {
        std::lock_guard<std::mutex> hold(s->lock);
        s->lines.push_back(tag + ": " + text);
    });
}

AndroidLogCapture::~AndroidLogCapture() {
    // The observer holds a raw pointer to the state, so it is removed before the state is deleted.
    engine::setAndroidLogObserver(nullptr);
    delete state_;
}

std::vector<std::string> AndroidLogCapture::lines() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->lines;
}

bool AndroidLogCapture::contains(const std::string& line) const {
    // Compares whole "tag: text" lines, not parts of them, on the copy that lines() makes under
    // the lock.
    for (const auto& l : lines())
        if (l == line) return true;
    return false;
}

void AndroidLogCapture::clear() {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->lines.clear();
}

NotificationRecorder::NotificationRecorder(const std::vector<std::string>& names) : names_(names) {
    for (const auto& n : names_) {
        engine::NotificationCenter::getInstance()->addObserver(
            this,
            [this, n](engine::Ref* payload) {
                auto* s = dynamic_cast<engine::String*>(payload);
                // An object that is not a String is recorded as "<object>", so it stays distinct
                // from a post without a payload.
                posts.push_back({n, payload != nullptr, s ? s->getString() : std::string(payload ? "<object>" : "<none>")});
            },
            n);
    }
}

NotificationRecorder::~NotificationRecorder() {
    for (const auto& n : names_) engine::NotificationCenter::getInstance()->removeObserver(this, n);
}

int NotificationRecorder::count(const std::string& name) const {
    int c = 0;
    for (const auto& p : posts) c += p.name == name;
    return c;
}

} // namespace jvmtest
