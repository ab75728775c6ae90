#pragma once
// Helpers shared by the bridge tests: a temporary folder, the Android log and engine
// notifications as seen by a test.
#include <string>
#include <vector>

#include "engine/jni/AndroidLog.h"

namespace jvmtest {

std::string makeTempDir();
void writeFile(const std::string& path, const std::string& data);
std::string readFile(const std::string& path);
bool exists(const std::string& path);

// Collects the Android log lines (tag and text) while it lives.
class AndroidLogCapture {
public:
    AndroidLogCapture();
    ~AndroidLogCapture();
    std::vector<std::string> lines() const; // "tag: text"
    bool contains(const std::string& line) const;
    void clear();

private:
    struct State;
    State* state_;
};

// Records the posts of the given notifications while it lives: name and the payload's text,
// or "<none>" when the post carried no object.
class NotificationRecorder {
public:
    explicit NotificationRecorder(const std::vector<std::string>& names);
    ~NotificationRecorder();
    struct Post {
        std::string name;
        bool hasPayload;
        std::string text;
    };
    std::vector<Post> posts;
    int count(const std::string& name) const;

private:
    std::vector<std::string> names_;
};

} // namespace jvmtest
