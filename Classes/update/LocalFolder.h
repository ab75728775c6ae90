#pragma once
// One of the update client's own folders (the content folder, the private download folder,
// the trash, the writable folder that holds the digest cache), opened once and worked in by
// bare names relative to its descriptor. No name is ever followed through a symbolic link: a
// link found where one of our files or folders should be is removed, and what it points at is
// left alone. Working from the descriptor also spares every file a walk down its whole path.
//
// Every file the client creates, opens, writes, removes or renames under the writable folder
// goes through here.
#include <sys/types.h>

#include <string>
#include <vector>

struct stat;

class LocalFolder {
public:
    LocalFolder() = default;
    ~LocalFolder();
    LocalFolder(LocalFolder&& other) noexcept;
    LocalFolder& operator=(LocalFolder&& other) noexcept;
    LocalFolder(const LocalFolder&) = delete;
    LocalFolder& operator=(const LocalFolder&) = delete;

    // The folder at `path`, whose last component must be a folder and not a link to one (the
    // components above it are the platform's and are taken as they are). False when there is
    // none; a link in its place is then removed when `removeLink` is set.
    bool open(const std::string& path, bool removeLink = true);
    // The same, making it with `mode` when it is missing; a link in its place is removed
    // first (a file there stays, and the folder cannot be had). Parents are not made.
    bool make(const std::string& path, mode_t mode);
    // A folder given by the platform or a caller (the writable folder, a script's destination):
    // followed like any path.
    bool openFollowing(const std::string& path);
    void close();

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    std::string pathOf(const std::string& name) const { return path_ + "/" + name; }

    // A regular file of the folder, for reading; -1 when it is missing or is not a regular
    // file. A link there is removed. `st`, when given, receives what the open found.
    int openForReading(const std::string& name, struct stat* st = nullptr) const;
    // An existing regular file, for reading and writing (`flags` may add O_TRUNC); -1 as above.
    int openForWriting(const std::string& name, int flags = 0) const;
    // A new file that this call alone made (an exclusive create): -1 when the name is taken.
    int create(const std::string& name, mode_t mode = 0600) const;
    // A new file under a generated name: six letters and digits followed by `suffix`; `name`
    // receives it. -1 when none could be made.
    int createUnique(std::string& name, const std::string& suffix = std::string(), mode_t mode = 0600) const;
    // A new empty file in the place of whatever had the name (a link or a stale file goes).
    int replace(const std::string& name, mode_t mode = 0600) const;

    // What the entry itself is (a link is not followed); false when there is none.
    bool stat(const std::string& name, struct stat& st) const;
    bool exists(const std::string& name) const;
    // The entry goes: a file or a link, or an empty folder when `folder` is set. True when it
    // is gone, or never was.
    bool remove(const std::string& name, bool folder = false) const;
    // Renames the entry itself (a link moves as a link) to `toName` in `to`, which may be
    // this folder; an entry of that name there is replaced.
    bool rename(const std::string& name, const LocalFolder& to, const std::string& toName) const;
    // The folder's names on the disk (its file was renamed in or out).
    bool sync() const;

    struct Entry {
        std::string name;
        unsigned char type;  // DT_REG, DT_DIR, DT_LNK, ...; DT_UNKNOWN for any other kind
    };
    // Every entry but "." and "..", in listing order; false when the folder cannot be read.
    bool list(std::vector<Entry>& out) const;

    // "folder/name" split at the last "/"; false when there is no folder part or no name.
    static bool split(const std::string& path, std::string& folder, std::string& name);

private:
    bool take(int fd, const std::string& path);
    int fd_ = -1;
    std::string path_;
};
