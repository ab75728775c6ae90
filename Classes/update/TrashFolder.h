#pragma once
// Deleting a file is slow on some file systems, renaming it is not: files an update drops are
// moved at once into a folder of the writable folder and freed there on a thread of their own,
// which the update waits for before it reports its end. A rename is atomic, so a process killed
// at any moment leaves each file either in place or in the trash; the next start empties it.
#include <string>
#include <thread>

#include "update/LocalFolder.h"

class TrashFolder {
public:
    // Inside the writable folder (its path ends with a separator), so renames stay on one
    // file system.
    static constexpr const char* kFolderName = ".trash";

    explicit TrashFolder(std::string writableFolder);
    ~TrashFolder();  // waits for the thread
    TrashFolder(const TrashFolder&) = delete;
    TrashFolder& operator=(const TrashFolder&) = delete;

    // Takes the file out of its folder now (FileMan::deleteFile's results: 0 when it is gone
    // or was never there, 1 when it stays). Deleted on the spot when it cannot be renamed.
    int moveIn(const std::string& path);
    // The same for an entry of an open folder (a link is moved as a link, never followed).
    int moveIn(const LocalFolder& from, const std::string& name);
    // Frees everything in the trash on the thread (after the last run of it has ended).
    void emptyInBackground();
    // Until the thread has freed what it was given.
    void wait();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    LocalFolder folder_;
    bool ready_ = false;     // the folder exists
    unsigned long moved_ = 0;
    std::thread thread_;
};
