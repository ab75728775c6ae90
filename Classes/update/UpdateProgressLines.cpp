/*
 * Turns the update's notifications into "update: ..." lines on stdout. A finished download arrives
 * first in fileDownloaded, which keeps its name and size or its failure; the step notification
 * that follows uses up that name and size to print the numbered line. The counters and name lists
 * filled along the way feed the deletions line and the closing sentence, which is printed once a
 * step carries an error code. The members are plain fields with no lock, and a line's details are
 * right only when the download notification comes before its step.
 */
#include "update/UpdateProgressLines.h"

#include <cjson/cJSON.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/Utilities.h"
#include "engine/base/Containers.h"
#include "engine/platform/NotificationCenter.h"
#include "engine/platform/UserDefault.h"
#include "update/ContentUpdateMD5.h"
#include "update/FileMan.h"

using namespace engine;

namespace {

// Names listed on the deletions line before "and N more".
constexpr int kListedDeletions = 4;
// Texts from the server or the network are cut to this many bytes on a line.
constexpr size_t kMaxQuoted = 120;

// A path without a slash comes back whole, and one that ends in a slash gives an empty name.
std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A text from outside on one line: control bytes become '?', and it is cut when long.
std::string quoted(const std::string& s) {
    std::string out;
    // The bytes are read as unsigned so that those of UTF-8 text, 0x80 and up, are not taken for
    // control bytes. The cut counts bytes: 120 pass whole, 121 become the first 120 and "...".
    for (unsigned char c : s.substr(0, kMaxQuoted)) out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    if (s.size() > kMaxQuoted) out += "...";
    return out;
}

// A missing key and a value that is not a String both give an empty text, which callers treat as
// nothing to tell.
std::string textOf(Dictionary* d, const char* key) {
    auto* s = dynamic_cast<String*>(d->objectForKey(key));
    return s ? s->getCString() : std::string();
}

} // namespace

UpdateProgressLines::UpdateProgressLines() {
    // The callback holds a bare this, so the observer must be gone before the object is; the
    // destructor removes it under the same target and name.
    NotificationCenter::getInstance()->addObserver(
        this, [this](Ref* payload) { fileDownloaded(payload); }, FILE_MAN_DOWNLOAD_FILE_NOTIFICATION);
}

UpdateProgressLines::~UpdateProgressLines() {
    NotificationCenter::getInstance()->removeObserver(this, FILE_MAN_DOWNLOAD_FILE_NOTIFICATION);
}

// Every line goes through here, because the time noted is what keeps bytes() quiet for the next
// second. The flush makes a line appear at once even when stdout is a pipe or a file, where it
// would otherwise wait in a buffer.
void UpdateProgressLines::say(const std::string& line) {
    lastLine_ = std::chrono::steady_clock::now();
    std::printf("update: %s\n", line.c_str());
    std::fflush(stdout);
}

std::string UpdateProgressLines::size(long long bytes) {
    char buf[32];
    // The unit is chosen before rounding: 812 stays "812 B", 18637 / 1024 gives "18.2 KB", and
    // 1048575, one byte short of a megabyte, prints as "1024.0 KB".
    if (bytes < 1024)
        std::snprintf(buf, sizeof buf, "%lld B", bytes);
    else if (bytes < 1024 * 1024)
        std::snprintf(buf, sizeof buf, "%.1f KB", bytes / 1024.0);
    else
        std::snprintf(buf, sizeof buf, "%.1f MB", bytes / (1024.0 * 1024.0));
    return buf;
}

// These are the general texts; finish() starts from them and replaces or extends them where it
// knows more.
std::string UpdateProgressLines::meaning(int code) {
    switch (code) {
    case 0: return "content is current";
    case 1: return "a folder could not be made";
    case 3: return "the manifest download failed";
    case 4: return "the manifest is not readable JSON";
    case 6: return "the app is older than the content needs: it has to be updated from the store";
    case 7: return "the manifest has no quick_login";
    case 8: return "the content folder cannot be read, or the manifest is malformed";
    case 9: return "a content file could not be fetched, or arrived damaged";
    case 10: return "the version text could not be fetched";
    case 11: return "the manifest's signature is missing or wrong, or the release is older than the one installed";
    default: return "an unknown code";
    }
}

void UpdateProgressLines::fileDownloaded(Ref* payload) {
    auto* d = dynamic_cast<Dictionary*>(payload);
    if (!d) return;
    const std::string path = textOf(d, FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_FILE_PATH);
    auto* code = dynamic_cast<Integer*>(d->objectForKey(FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_ERROR_CODE));
    const std::string name = baseName(path);
    // A missing code counts as success. A failure is only remembered, for finish() to quote, and
    // leaves the last good file's name and size alone.
    if (code && code->getValue() != 0) {
        const std::string why = textOf(d, FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_ERROR);
        lastFailure_ = quoted(name.empty() ? "a file" : name) + (why.empty() ? "" : ": " + quoted(why));
        return;
    }
    struct stat st;
    lastFile_ = name;
    // The size is read from the disk, not from the notification; -1 makes step() leave it off the
    // line.
    lastSize_ = ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

void UpdateProgressLines::bytes(Dictionary* info) {
    bytesDone_ = std::atoll(info->valueForKey("bytesDone").c_str());
    bytesTotal_ = info->objectForKey("bytesTotal") ? std::atoll(info->valueForKey("bytesTotal").c_str()) : -1;
    if (bytesTotal_ <= 0) return;
    // Whole tenths, rounded down and capped at 10: 12 MB of 20 MB gives 120 / 20 = 6, said as 60%.
    const int tenths = static_cast<int>(std::min(10LL, bytesDone_ * 10 / bytesTotal_));
    // A tenth held back by the one-second rule is not recorded, so the next notification can still
    // say it, or a higher one if the transfer has moved on.
    if (tenths <= tenthsSaid_ || std::chrono::steady_clock::now() - lastLine_ < std::chrono::seconds(1)) return;
    tenthsSaid_ = tenths;
    if (tenths < 10) say(size(bytesDone_) + " of " + size(bytesTotal_) + " (" + std::to_string(tenths * 10) + "%)");
}

void UpdateProgressLines::step(Dictionary* info, const ContentUpdateMD5* engine) {
    const bool hasStep = info->objectForKey("step") != nullptr;
    const bool hasDetail = info->objectForKey("detail") != nullptr;
    const std::string step = info->valueForKey("step");
    const std::string detail = info->valueForKey("detail");
    auto* code = dynamic_cast<Integer*>(info->objectForKey("errorCode"));

    // The kind of step is told by which keys are present, so a detail without a step must be
    // caught before the step texts are compared.
    if (!hasStep && hasDetail) {
        // One deleted file: said all at once when the deletions end.
        ++deletedCount_;
        // A name removed twice, such as the same base name in two folders, raises the count twice
        // but is listed once.
        if (deletedNames_.insert(detail).second) deletedOrder_.push_back(detail);
    } else if (step == "Update Resource") {
        // With a count: the files to fetch. Without: one arrived, said by "download File finished!".
        if (hasDetail) {
            total_ = std::atoi(detail.c_str());
            say("Update Resource " + detail + " (files to fetch)");
        }
    } else if (step == "download File finished!") {
        ++fetched_;
        // Adds one when the fetched name was deleted earlier in this update, which makes it a
        // changed file and not a new one. It must run before the name is cleared below.
        refetched_ += deletedNames_.count(lastFile_) > 0;
        std::string line = "download " + std::to_string(fetched_) + "/" + (total_ >= 0 ? std::to_string(total_) : "?");
        if (!lastFile_.empty()) line += " " + quoted(lastFile_);
        if (lastSize_ >= 0) line += " " + size(lastSize_);
        if (bytesDone_ >= 0)
            line += " (" + size(bytesDone_) + (bytesTotal_ > 0 ? " of " + size(bytesTotal_) : " so far") + ")";
        // Cleared so that a later step without a download notification of its own does not repeat
        // this file's name and size.
        lastFile_.clear();
        lastSize_ = -1;
        say(line);
    } else if (hasStep || hasDetail) {
        // The summary goes out before the step's own line, once the single deletions have all been
        // counted.
        if (step == "deleteFile finished!" && deletedCount_ > 0) say(deletions(engine));
        if (step == "Download Repository File!") fetchedManifest_ = true;
        std::string line = (hasStep ? step : "-") + (hasDetail ? " " + detail : "");
        if (step == "downloadRepositoryFile finished!" && !lastFile_.empty() && lastSize_ >= 0) {
            line += " (" + quoted(lastFile_) + " " + size(lastSize_) + ")";
            lastFile_.clear();
        }
        say(line);
    }
    // Comes after the step's own line, so that the line with the final code is the last one.
    if (code) finish(code->getValue(), engine);
}

std::string UpdateProgressLines::files(long long n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

std::string UpdateProgressLines::deletions(const ContentUpdateMD5* engine) const {
    // A changed file is removed and fetched again; the others are gone for good.
    std::set<std::string> fetched;
    // Without an engine the set stays empty and every deleted name counts as unlisted.
    if (engine) fetched.insert(engine->getDownloadList().begin(), engine->getDownloadList().end());
    std::vector<std::string> changed, unlisted;
    for (const std::string& name : deletedOrder_) (fetched.count(name) ? changed : unlisted).push_back(name);
    auto some = [](const std::vector<std::string>& names) {
        std::string out;
        // With six names, four are written out, followed by "and 2 more".
        for (size_t i = 0; i < names.size() && i < static_cast<size_t>(kListedDeletions); ++i)
            out += (i ? ", " : "") + quoted(names[i]);
        if (names.size() > static_cast<size_t>(kListedDeletions))
            out += " and " + std::to_string(names.size() - kListedDeletions) + " more";
        return out;
    };
    std::string line = "removed " + files(deletedCount_) + ":";
    if (!changed.empty()) line += " " + std::to_string(changed.size()) + " changed, to be fetched again (" + some(changed) + ")";
    if (!unlisted.empty()) {
        line += std::string(changed.empty() ? "" : ";") + " " + std::to_string(unlisted.size()) +
                " the manifest does not list (" + some(unlisted) + ")";
        const size_t copied = engine ? engine->getCopiedAssetsRemoved() : 0;
        if (copied > 0) line += ", " + std::to_string(copied) + " of them packaged assets the app had just copied in";
    }
    return line;
}

void UpdateProgressLines::finish(int code, const ContentUpdateMD5* engine) {
    std::string why = meaning(code);
    const std::string version = quoted(UserDefault::getInstance()->getStringForKey("LOCAL_REPOSITORY_VERSION"));
    switch (code) {
    case 0:
        // No manifest step was seen, so there are no fetches or deletions to sum up.
        if (!fetchedManifest_) {
            say("content current (version " + version + ")");
        } else {
            // Deleted files that did not come back. With 6 deleted and 10 fetched, 4 of them under
            // deleted names, the line says 6 new, 4 changed and 2 removed.
            const int unlisted = deletedCount_ - refetched_;
            const size_t copied = engine ? engine->getCopiedAssetsRemoved() : 0;
            why = "content updated to version " + version + ": ";
            why += fetched_ == 0 ? std::string("nothing to fetch")
                                 : "fetched " + files(fetched_) + " (" + std::to_string(fetched_ - refetched_) +
                                       " new, " + std::to_string(refetched_) + " changed)";
            if (unlisted > 0) {
                why += "; removed " + files(unlisted) + " the manifest does not list";
                if (copied > 0) why += " (" + std::to_string(copied) + " of them packaged assets the app had just copied in)";
            }
        }
        break;
    case 1:
        if (engine) why += ": " + engine->getContentFolder() + " or a folder above it";
        break;
    case 3:
        if (engine) why += " (" + quoted(engine->getManifestUrl()) + ")";
        if (!lastFailure_.empty()) why += ": " + lastFailure_;
        break;
    case 6: {
        // The manifest was stored before the bundle version was checked.
        std::string wanted = "none";
        if (engine)
            if (cJSON* m = cJSON_Parse(engine->getRepositoryContentString().c_str())) {
                // The item belongs to the parsed tree, so its text is copied into wanted before
                // the tree is deleted. Unreadable JSON or a value that is not a string leaves
                // "none".
                const cJSON* v = cJSON_GetObjectItemCaseSensitive(m, "main_version");
                if (cJSON_IsString(v)) wanted = quoted(v->valuestring);
                cJSON_Delete(m);
            }
        why = "the app's bundle version " + quoted(Utilities::getSingleton()->getBundleVersion()) +
              " is not the content's main_version " + wanted + ": the app has to be updated from the store";
        break;
    }
    case 9:
        // A damaged file is named ahead of any remembered download failure, which may concern
        // another file.
        if (engine && !engine->getDamagedFile().empty())
            why = "a content file arrived damaged: " + quoted(engine->getDamagedFile()) +
                  " is not what the manifest lists (another MD5); it was deleted";
        else if (!lastFailure_.empty())
            why = "a content file could not be fetched: " + lastFailure_;
        break;
    case 11:
        if (engine && !engine->getManifestRefusal().empty()) why = "manifest refused: " + quoted(engine->getManifestRefusal());
        break;
    case 10:
        if (engine) why += " from " + (engine->getVersionUrl().empty() ? "(no address: the purchase channel has none)" : quoted(engine->getVersionUrl()));
        break;
    default: break;
    }
    say("finished with code " + std::to_string(code) + " (" + why + ")");
}
