#pragma once
// The player's diagnostic dump in the writable folder: scripts append error reports with
// dump2file and send the file with upload_dump_file, at most once every 12 hours after a
// successful upload. Past 512 KiB the file is rotated, keeping its newer half.
#include <ctime>
#include <string>

#include "engine/base/Ref.h"

class ZtHttpResponse;

// Settings keys.
#define CRASH_DUMP_KEY_FILE_NAME "tag_error_dump"
#define CRASH_DUMP_KEY_LAST_UPLOAD "tag_last_upload_time"
#define CRASH_DUMP_KEY_PLAYER_ID "PLAYER_ID"

constexpr long kCrashDumpRotateSize = 524288;         // a file of exactly this size is kept
constexpr long kCrashDumpUploadInterval = 43200;      // seconds between successful uploads
constexpr double kCrashDumpNeverUploaded = 0.00001;   // stored times up to this mean never

// Appends "[timestamp] text\r\n" to the dump file.
void dump2file(const char* text);
// Queues an upload of the dump file to url, limited to speed bytes per second (0: no limit).
void upload_dump_file(const char* url, int speed = 0);

// Completion target of the upload request.
class ZtUploadCallback : public engine::Ref {
public:
    // On success: records the time and deletes the dump. On failure nothing changes.
    void onUploadCompleted(engine::Ref* sender, ZtHttpResponse* response);
};

namespace crashdump {
// The current dump file's path, or "" when there is none (the key is cleared when its file
// has gone).
std::string currentDumpPath();
// Name a new dump file gets at `when` (local time): "dump_playerid_<id>_<y-m-d-h-m-s>.txt".
std::string makeDumpFileName(time_t when);
} // namespace crashdump
