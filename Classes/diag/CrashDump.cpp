/*
 * Keeps one text dump at a time, under a generated name that is remembered in the user settings.
 * Appending and uploading both start by resolving that name to an existing file; appending makes a
 * new name when there is none and rotates an oversized file before adding its line. An upload is
 * only queued here, and its callback removes the dump after a success, so the next report begins a
 * new file. The settings key and the file must stay in step, which is why the name is cleared as
 * soon as its file is gone.
 */
#include "diag/CrashDump.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/platform/FileUtils.h"
#include "engine/platform/UserDefault.h"
#include "update/ZtHttpClient.h"

namespace {

// Each marker is written with its terminating zero byte (76 and 74 bytes).
const char kBeginMarker[] = "\n\n>>>>>>>>>>>>>>>>>>>>>>>> BEGIN OF OLD DUMP <<<<<<<<<<<<<<<<<<<<<<<<<<<<\n\n";
const char kEndMarker[] = "\n\n>>>>>>>>>>>>>>>>>>>>>>>> END OF OLD DUMP <<<<<<<<<<<<<<<<<<<<<<<<<<<<\n\n";
static_assert(sizeof kBeginMarker == 76 && sizeof kEndMarker == 74, "marker sizes are part of the file format");

engine::UserDefault* settings() { return engine::UserDefault::getInstance(); }

void storeName(const std::string& name) {
    settings()->setStringForKey(CRASH_DUMP_KEY_FILE_NAME, name);
    settings()->flush();
}

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// 64-bit: a 32-bit long would turn a dump past 2 GiB negative, and it would never rotate.
int64_t fileSize(const std::string& path) {
    struct stat st;
    // The -1 for a missing file is below the rotation limit, so a dump that has only a name so far
    // is simply created by the append.
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

std::string writableFolder() { return engine::FileUtils::getInstance()->getWritablePath(); }

// The fixed 24-character asctime form, without its newline.
std::string timestamp() {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char buffer[64] = {0};
    if (!asctime_r(&local, buffer)) return std::string();
    std::string text = buffer;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// A new name is stored before its file exists. If the caller then fails to create the file, the
// next lookup finds nothing there, clears the name and a later call makes another.
std::string pathForWriting() {
    std::string current = crashdump::currentDumpPath();
    if (!current.empty()) return current;
    std::string name = crashdump::makeDumpFileName(time(nullptr));
    storeName(name);
    return writableFolder() + name;
}

void deleteDump() {
    std::string current = crashdump::currentDumpPath();
    // The name is forgotten only once the file is really removed; otherwise the dump would stay on
    // disk with nothing pointing to it.
    if (!current.empty() && std::remove(current.c_str()) == 0) storeName("");
}

// Returns the path of the new file, or "" when the rotation had to stop.
std::string rotate(const std::string& path, int64_t size) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return std::string();
    // With a size of 600000, the bytes from offset 300000 on are kept, and the new file has 76 +
    // 300000 + 74 = 300150 bytes. The cut goes by bytes, so the kept text can begin in the middle
    // of a line.
    const int64_t half = size / 2;
    std::vector<char> kept(static_cast<size_t>(half));
    size_t got = 0;
    // fseeko: fseek's long offset stops at 2 GiB on 32-bit ABIs.
    if (fseeko(in, static_cast<off_t>(half), SEEK_SET) == 0) got = std::fread(kept.data(), 1, kept.size(), in);
    std::fclose(in);
    // A short read keeps just the bytes that arrived; after a failed seek that is none, and the
    // two markers are written with nothing between them.
    kept.resize(got);

    // The kept half is already in memory, so the old file can go. Removing it clears the stored
    // name, which makes the next call choose a new one. If removal fails, the old path comes back
    // and opening it with "wb" empties it, so the rotation still works.
    deleteDump();
    std::string fresh = pathForWriting();
    FILE* out = std::fopen(fresh.c_str(), "wb");
    if (!out) return std::string();
    std::fwrite(kBeginMarker, 1, sizeof kBeginMarker, out);
    if (!kept.empty()) std::fwrite(kept.data(), 1, kept.size(), out);
    std::fwrite(kEndMarker, 1, sizeof kEndMarker, out);
    std::fclose(out);
    return fresh;
}

} // namespace

namespace crashdump {

std::string currentDumpPath() {
    std::string name = settings()->getStringForKey(CRASH_DUMP_KEY_FILE_NAME, "");
    if (name.empty()) return std::string();
    // Only a bare name in the writable folder is ours; anything else is never opened or removed.
    if (name.find('/') != std::string::npos || name == "." || name == "..") {
        storeName("");
        return std::string();
    }
    std::string path = writableFolder() + name;
    if (!fileExists(path)) {
        storeName("");
        return std::string();
    }
    return path;
}

std::string makeDumpFileName(time_t when) {
    std::string player = settings()->getStringForKey(CRASH_DUMP_KEY_PLAYER_ID, "");
    if (player.empty()) player = "errorid";
    // The id comes from outside; it must not be able to point the file elsewhere.
    for (char& c : player)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
    struct tm local;
    localtime_r(&when, &local);
    char stamp[64];
    // The numbers are not padded, so five past seven gives "7-5" and the names do not sort by
    // time.
    std::snprintf(stamp, sizeof stamp, "%d-%d-%d-%d-%d-%d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return "dump_playerid_" + player + "_" + stamp + ".txt";
}

} // namespace crashdump

void dump2file(const char* text) {
    std::string line = "[" + timestamp() + "] " + (text ? text : "") + "\r\n";
    std::string path = pathForWriting();
    if (path.empty()) return;
    // The size is taken before the new line is added, so a file can pass the limit by one report
    // and is rotated on the next call.
    const int64_t size = fileSize(path);
    if (size > kCrashDumpRotateSize) {
        path = rotate(path, size);
        if (path.empty()) return;
    }
    // The file is opened and closed for each report, so no earlier report waits in a buffer if the
    // process dies. Binary mode keeps the "\r\n" as it is.
    FILE* out = std::fopen(path.c_str(), "ab");
    if (!out) return;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
    std::fclose(out);
}

void upload_dump_file(const char* url, int speed) {
    if (!url) return;
    std::string path = crashdump::currentDumpPath();
    if (path.empty()) return;
    double last = settings()->getDoubleForKey(CRASH_DUMP_KEY_LAST_UPLOAD, 0.0);
    // A success 43199 seconds ago still blocks the upload; at 43200 it goes ahead. Failed uploads
    // store no time and so do not delay the next try.
    if (last > kCrashDumpNeverUploaded &&
        static_cast<long long>(time(nullptr)) - static_cast<long long>(last) < kCrashDumpUploadInterval)
        return;

    auto* callback = new ZtUploadCallback();
    auto* request = new ZtHttpRequest();
    request->setResponseCallback(callback, zthttpresponse_selector(ZtUploadCallback::onUploadCompleted));
    callback->release();  // the request holds it now
    request->openLimitUploadSpeed();
    request->setLimitUploadSpeedValue(speed);
    request->setUrl(url);
    request->setUploadFile(path.c_str());
    request->setDownloadType(DOWNLOAD_UPLOAD_FILE);
    ZtHttpClient::getInstance()->pushRequest(request);
    request->release();
}

void ZtUploadCallback::onUploadCompleted(engine::Ref*, ZtHttpResponse* response) {
    if (!response || !response->isSucceed()) return;
    // If the dump cannot be removed afterwards, its name stays and it can be sent again once the
    // interval has passed.
    settings()->setDoubleForKey(CRASH_DUMP_KEY_LAST_UPLOAD, static_cast<double>(time(nullptr)));
    settings()->flush();
    deleteDump();
}
