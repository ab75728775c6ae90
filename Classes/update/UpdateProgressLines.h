#pragma once
// The update's progress as lines an operator reads ("update: ..." on stdout, for the desktop
// player): the engine's steps as they come, each fetched file with its name and size, the
// deletions as one line with a count, and a last line that says what the final code means.
//
//   update: download 12/46 core.out 18.2 KB (310.4 KB of 1.2 MB)
//   update: 12.0 MB of 20.0 MB (60%)
//   update: deleted 4 files, changed or not in the manifest: btn_update_normal.png, ...
//   update: finished with code 10 (the version text could not be fetched from http://...)
//
// It only listens: the step notifications come from the update scene, the file names and
// sizes from the file downloads' own notification.
#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace engine {
class Dictionary;
class Ref;
} // namespace engine
class ContentUpdateMD5;

class UpdateProgressLines {
public:
    // Observes the file downloads from now on: make it before the update engine, so it hears
    // of each file before the engine reports it.
    UpdateProgressLines();
    ~UpdateProgressLines();
    UpdateProgressLines(const UpdateProgressLines&) = delete;
    UpdateProgressLines& operator=(const UpdateProgressLines&) = delete;

    // One step notification of the update engine (still alive: the last line reads its urls).
    void step(engine::Dictionary* info, const ContentUpdateMD5* engine);
    // One bytes notification of the download phase: a line at each tenth of the total, when
    // no other line came for a second (a large file shows it moves, small ones have theirs).
    void bytes(engine::Dictionary* info);

    // What the final code means, in words (the codes of docs/content-update.md).
    static std::string meaning(int code);
    // "812 B", "18.2 KB", "3.4 MB".
    static std::string size(long long bytes);

private:
    void fileDownloaded(engine::Ref* payload);
    void finish(int code, const ContentUpdateMD5* engine);
    void say(const std::string& line);
    // The deletions in words: changed files fetched again apart from files gone for good.
    std::string deletions(const ContentUpdateMD5* engine) const;
    static std::string files(long long n);

    int total_ = -1;       // files to fetch, once the comparison has told
    int fetched_ = 0;
    bool fetchedManifest_ = false;
    std::string lastFile_;  // the last content file the downloads reported
    long long lastSize_ = -1;
    std::string lastFailure_;  // "name: why" of the last failed download
    std::vector<std::string> deletedOrder_;  // names as they were removed
    int deletedCount_ = 0;
    std::set<std::string> deletedNames_;  // to tell a changed file fetched again from a new one
    int refetched_ = 0;
    long long bytesDone_ = -1, bytesTotal_ = -1;
    int tenthsSaid_ = 0;
    std::chrono::steady_clock::time_point lastLine_;
};
