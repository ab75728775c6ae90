#include "update/FileDownload.h"

#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "update/LocalFolder.h"
#include "update/ZtHttpBodySink.h"
#include "update/StreamDigest.h"
#include "update/ZtHttpClient.h"

namespace {

// An error page's body is not kept; one that goes on and on ends the transfer here.
constexpr int64_t kMaxErrorPage = 64 * 1024;
// A shorter file is fetched again whole rather than continued: a record of its own would cost
// more (two more files made and removed) than the bytes it could save.
constexpr int64_t kSmallestKept = 256 * 1024;
// The temporary file of a download that keeps nothing: no record goes with it.
const char* const kTemporarySuffix = ".tmp";

bool identityCoded(const std::string& coding) { return coding.empty() || strcasecmp(coding.c_str(), "identity") == 0; }

// If-Range needs a strong validator: an ETag that is not weak, else the modification date.
std::string strongValidator(const ZtHttpAnswerHead& head) {
    if (!head.etag.empty() && head.etag.compare(0, 2, "W/") != 0) return head.etag;
    return head.lastModified;
}

// "bytes FIRST-LAST/TOTAL" with a known total.
bool parseRange(const std::string& text, int64_t& first, int64_t& last, int64_t& total) {
    long long a = 0, b = 0, t = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "bytes %lld-%lld/%lld%c", &a, &b, &t, &end) != 3) return false;
    first = a;
    last = b;
    total = t;
    return a >= 0 && b >= a && t > b;
}

} // namespace

// The body's way into the temporary file, on the HTTP client's worker thread. Its files are
// made (or, for kept bytes, opened) only once an answer says what they will hold, and closed
// when the transfer ends. What it learns is read on the game thread only after the response
// has been handed over.
class FileDownloadSink : public ZtHttpBodySink {
public:
    enum Outcome {
        kPending,     // no answer yet
        kWriting,     // the bytes are the file's
        kErrorPage,   // an error status: its body is dropped, the kept bytes stay
        kStartOver,   // the kept bytes cannot be continued (changed file, wrong range)
        kMismatch,    // a range nobody asked for
        kWrongSize,   // not the length the file must have
        kTooLarge,
        kWriteFailed,
    };

    // `record`: the kept pair to continue from `offset`, or (offset 0) the path and url of a
    // new one to make in `folder`.
    // `inPlace` counts the bytes of every streamed download under way; this one's are in it
    // from the kept ones on until it is disowned.
    FileDownloadSink(std::shared_ptr<const LocalFolder> folder, PartialRecord record, int64_t offset,
                     const FileDownloadOptions& options, std::atomic<int64_t>* inPlace)
        : folder_(std::move(folder)), record_(std::move(record)), offset_(offset), options_(options),
          inPlace_(inPlace) {
        setWritten(offset);
    }
    ~FileDownloadSink() override {
        end();
        disown();
    }

    // Game thread, once the transfer is over: its bytes leave the count of those under way.
    void disown() {
        if (!inPlace_) return;
        inPlace_->fetch_sub(written_.load());
        inPlace_ = nullptr;
    }

    bool begin(const ZtHttpAnswerHead& head) override {
        if (outcome_ == kStartOver) return false;
        const long status = head.status;
        if (offset_ > 0 && status == 206) return continueAt(head);
        // Asked from an offset past the file's end: it is shorter now, so it changed.
        if (offset_ > 0 && status == 416) return stop(kStartOver);
        if (status < 200 || status > 299) {
            outcome_ = kErrorPage;
            return true;
        }
        if (status == 206) return stop(kMismatch);
        return fromTheStart(head);
    }

    bool write(const char* data, size_t size) override {
        if (outcome_ == kErrorPage) {
            dropped_ += static_cast<int64_t>(size);
            return dropped_ <= kMaxErrorPage;
        }
        if (outcome_ != kWriting) return false;
        const int64_t at = written_.load();
        const int64_t limit = options_.size >= 0 ? options_.size : options_.maxSize;
        if (at > limit - static_cast<int64_t>(size)) return stop(options_.size >= 0 ? kWrongSize : kTooLarge);
        for (size_t done = 0; done < size;) {
            const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(at + static_cast<int64_t>(done)));
            if (n > 0) done += static_cast<size_t>(n);
            else if (n < 0 && errno == EINTR) continue;
            else return stop(kWriteFailed);
        }
        if (digesting()) digest_.update(data, size);
        setWritten(at + static_cast<int64_t>(size));
        return true;
    }

    // The client's own retry would send the same range again; the download starts over
    // instead, from what it knows.
    void restart() override { outcome_ = kStartOver; }

    // The digest is done here, on the worker, so the game thread finds it ready.
    void end() override {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        if (digesting()) hex_ = digest_.finish();
    }

    int64_t written() const { return written_.load(); }
    int64_t total() const { return total_.load(); }
    Outcome outcome() const { return outcome_; }
    bool continued() const { return continued_; }
    // The pair as the answer left it: no stem when none was made, no validator when its bytes
    // cannot be continued.
    const PartialRecord& record() const { return record_; }
    // Where the bytes are, once an answer made or opened the file.
    const std::string& dataPath() const { return dataPath_; }
    // After end(): the MD5 of the whole file ("" when kept bytes could not be read, or none
    // was asked for).
    const std::string& hexDigest() const { return hex_; }

private:
    bool stop(Outcome why) {
        outcome_ = why;
        return false;
    }
    void setWritten(int64_t n) {
        if (inPlace_) inPlace_->fetch_add(n - written_.load());
        written_ = n;
    }
    // Only a digest that will be compared is worth its time.
    bool digesting() const { return !options_.md5.empty(); }

    // 206 to our range: it must start where the kept bytes end and belong to a file of the
    // same length, sent as stored.
    bool continueAt(const ZtHttpAnswerHead& head) {
        int64_t first = 0, last = 0, total = 0;
        if (!parseRange(head.contentRange, first, last, total) || first != offset_ || last != total - 1 ||
            total != record_.length || !identityCoded(head.contentEncoding))
            return stop(kStartOver);
        dataPath_ = record_.dataPath();
        fd_ = PartialDownloads::openBytes(record_, true);
        // The digest covers the whole file: the kept bytes first.
        if (fd_ < 0 || (digesting() && !digest_.startWithFile(fd_, offset_))) return stop(kStartOver);
        continued_ = true;
        total_ = total;
        outcome_ = kWriting;
        return true;
    }

    // The whole file, from its first byte.
    bool fromTheStart(const ZtHttpAnswerHead& head) {
        const bool coded = !identityCoded(head.contentEncoding);
        // A coded length is not the file's.
        const int64_t length = coded ? -1 : head.contentLength;
        if (options_.size >= 0 && length >= 0 && length != options_.size) return stop(kWrongSize);
        if (length > options_.maxSize) return stop(kTooLarge);
        // Coded bytes cannot be continued: their offsets are not the file's.
        const std::string validator =
            options_.resumable && !coded && length >= kSmallestKept ? strongValidator(head) : "";
        if (offset_ > 0) {
            // Kept bytes of another version: the old validator goes before the bytes it
            // vouched for, the new one comes once they are gone, so a kill in between leaves
            // a record that cannot be continued, never one paired with other bytes.
            setWritten(0);
            offset_ = 0;
            record_.validator.clear();
            record_.length = -1;
            if (!PartialDownloads::writeRecord(record_)) return stop(kWriteFailed);
            dataPath_ = record_.dataPath();
            fd_ = PartialDownloads::openBytes(record_, true, O_TRUNC);
            if (fd_ < 0) return stop(kWriteFailed);
            record_.validator = validator;
            record_.length = length;
            if (!validator.empty() && !PartialDownloads::writeRecord(record_)) record_.validator.clear();
        } else if (!validator.empty()) {
            // The record names what the bytes will be before there is any.
            record_.validator = validator;
            record_.length = length;
            fd_ = PartialDownloads::create(folder_->path(), record_);
            if (fd_ < 0) return stop(kWriteFailed);
            dataPath_ = record_.dataPath();
        } else {
            std::string temp;
            fd_ = folder_->createUnique(temp, kTemporarySuffix);
            if (fd_ < 0) return stop(kWriteFailed);
            dataPath_ = folder_->pathOf(temp);
        }
        total_ = options_.size >= 0 ? options_.size : length;
        outcome_ = kWriting;
        return true;
    }

    const std::shared_ptr<const LocalFolder> folder_;
    PartialRecord record_;
    std::string dataPath_;
    int64_t offset_;
    const FileDownloadOptions options_;
    int fd_ = -1;
    StreamDigest digest_;
    std::string hex_;
    Outcome outcome_ = kPending;
    bool continued_ = false;
    int64_t dropped_ = 0;
    std::atomic<int64_t> written_{0};
    std::atomic<int64_t> total_{-1};
    std::atomic<int64_t>* inPlace_;
};

FileDownload::FileDownload(FileDownloadOwner* owner, FileDownloadOptions options, const PartialRecord* resumeFrom)
    : owner_(owner), options_(std::move(options)) {
    if (resumeFrom) {
        record_ = *resumeFrom;
        resuming_ = true;
    }
}

FileDownload::~FileDownload() = default;

void FileDownload::progress(int64_t& done, int64_t& total) const {
    if (sink_) {
        done = sink_->written();
        total = sink_->total();
    } else {
        done = 0;
        total = -1;
    }
}

bool FileDownload::openFolders() {
    if (destination_) return true;
    std::string parentPath, name;
    if (options_.destinationFolder) {
        destination_ = options_.destinationFolder;
    } else if (LocalFolder::split(options_.path, parentPath, name)) {
        auto parent = std::make_shared<LocalFolder>();
        if (parent->openFollowing(parentPath)) destination_ = std::move(parent);
    }
    if (!destination_) return false;
    // A destination on another file system (a script may choose one) gets its temporary file
    // beside it, where the rename works.
    std::shared_ptr<const LocalFolder> privateFolder = owner_->privateFolder();
    struct stat ours, theirs;
    const bool isPrivate = privateFolder && fstat(privateFolder->fd(), &ours) == 0 &&
                           fstat(destination_->fd(), &theirs) == 0 && ours.st_dev == theirs.st_dev;
    temp_ = isPrivate ? privateFolder : destination_;
    // Beside a destination on another file system the pair is only a temporary file: nothing
    // looks for kept bytes there.
    if (!isPrivate) options_.resumable = false;
    return true;
}

void FileDownload::start() {
    if (!openFolders()) {
        end(1, "Write File Failed!", FILE_MAN_CODE_WRITE_FAILED, false);
        return;
    }
    if (resuming_ && record_.size == record_.length) {
        finishFromDisk();
        return;
    }
    if (!resuming_) {
        record_ = PartialRecord();
        record_.path = options_.path;
        record_.url = options_.url;
    }
    const int64_t offset = resuming_ ? record_.size : 0;
    sink_ = std::make_shared<FileDownloadSink>(temp_, record_, offset, options_, &owner_->streamedBytesCounter());

    auto* request = new ZtHttpRequest();
    request->setUrl(options_.url.c_str());
    request->setDownloadType(DOWNLOAD_WHOLE);
    request->setMaxBodySize(options_.maxSize);
    // A big file on a slow network takes what it takes; only a stall ends it.
    request->setTransferTimeout(0);
    request->setStallTimeout(options_.stallSeconds);
    if (offset > 0) request->setResumeFrom(offset, record_.validator);
    else if (options_.acceptGzip) request->setAcceptEncoding("gzip");
    request->setBodySink(sink_);
    request->setTag(options_.path.c_str());
    request->setResponseCallback(this, zthttpresponse_selector(FileDownload::onCompleted));
    ZtHttpClient::getInstance()->pushRequest(request);
    request->release();
}

void FileDownload::finishFromDisk() {
    // A kill came after the last byte and before the rename: the bytes only need checking.
    dataPath_ = record_.dataPath();
    const int fd = PartialDownloads::openBytes(record_, false);
    StreamDigest digest;
    const bool read = fd >= 0 && digest.startWithFile(fd, record_.size);
    const std::string hex = read ? digest.finish() : std::string();
    if (fd >= 0) close(fd);
    if (hex.empty()) {
        if (!startOver()) end(1, "the kept bytes could not be read", FILE_MAN_CODE_WRITE_FAILED, false);
        return;
    }
    std::string why;
    const int code = install(hex, why);
    if (code == FILE_MAN_CODE_DIGEST_MISMATCH && startOver()) return;
    end(code == 0 ? 0 : 1, why, code, false);
}

bool FileDownload::startOver() {
    if (startedOver_) return false;
    startedOver_ = true;
    dropFiles();
    resuming_ = false;
    if (sink_) sink_->disown();
    sink_.reset();
    start();
    return true;
}

int FileDownload::install(const std::string& digest, std::string& why) {
    if (!options_.md5.empty() && digest != options_.md5) {
        why = "the file's MD5 is not the one asked for";
        return FILE_MAN_CODE_DIGEST_MISMATCH;
    }
    // The bytes are in the private folder (kept pairs always are) or beside the destination.
    std::string dataFolder, name, toFolder, toName;
    bool ok = LocalFolder::split(dataPath_, dataFolder, name) && LocalFolder::split(options_.path, toFolder, toName) &&
              temp_ && dataFolder == temp_->path();
    // On the disk before it takes the name, so a power cut cannot leave an empty file there.
    if (ok && owner_->isSyncEachDownload()) {
        const int fd = temp_->openForReading(name);
        ok = fd >= 0 && fsync(fd) == 0;
        if (fd >= 0) close(fd);
    }
    // Whatever has the name is replaced (a link there is not followed).
    if (!ok || !temp_->rename(name, *destination_, toName)) {
        why = "Write File Failed!";
        return FILE_MAN_CODE_WRITE_FAILED;
    }
    return 0;
}

void FileDownload::onCompleted(engine::Ref*, ZtHttpResponse* response) {
    using Sink = FileDownloadSink;
    const Sink::Outcome outcome = sink_->outcome();
    // What the answer made of the pair (kept bytes are the download's own from the start).
    record_ = sink_->record();
    dataPath_ = sink_->dataPath();
    if (superseded_) {
        end(1, std::string(), -1, false);
        return;
    }
    const int status = response ? response->getResponseCode() : -1;
    const std::string error = response ? response->getErrorBuffer() : "No Response!";
    switch (outcome) {
    case Sink::kStartOver:
        if (!startOver()) end(1, "the server's answer does not continue the file", ZT_HTTP_CODE_RANGE_MISMATCH, false);
        return;
    case Sink::kMismatch:
        end(1, "a range answer to a request for the whole file", ZT_HTTP_CODE_RANGE_MISMATCH, false);
        return;
    case Sink::kWrongSize:
        end(1, "the file's length is not the size asked for", FILE_MAN_CODE_WRONG_SIZE, false);
        return;
    case Sink::kTooLarge:
        end(1, "the file is larger than allowed", ZT_HTTP_CODE_TOO_LARGE, false);
        return;
    case Sink::kWriteFailed:
        end(1, "Write File Failed!", FILE_MAN_CODE_WRITE_FAILED, false);
        return;
    default:
        break;
    }
    if (!response || !response->isSucceed() || outcome != Sink::kWriting) {
        // Kept when the server vouched for the bytes and may still serve the rest; a client
        // error (the file is gone, or never was) ends that hope.
        const bool keep = options_.resumable && !record_.validator.empty() && sink_->written() > 0 &&
                          !(status >= 400 && status <= 499);
        end(1, error, status, keep);
        return;
    }
    if (options_.size >= 0 && sink_->written() != options_.size) {
        end(1, "the file's length is not the size asked for", FILE_MAN_CODE_WRONG_SIZE, false);
        return;
    }
    std::string why;
    const int code = install(sink_->hexDigest(), why);
    // Bytes continued from an earlier attempt may be what spoilt the digest (a power cut, a
    // server that changed the file under the same validator): once more, whole.
    if (code == FILE_MAN_CODE_DIGEST_MISMATCH && sink_->continued() && startOver()) return;
    end(code == 0 ? 0 : 1, why, code == 0 ? status : code, false);
}

void FileDownload::end(int code, const std::string& why, int responseCode, bool keep) {
    if (ended_) return;
    ended_ = true;
    if (code == 0) {
        // The bytes have their name: the record goes last.
        if (!record_.stem.empty()) PartialDownloads::removeRecord(record_);
    } else if (!keep) {
        dropFiles();
    } else {
        record_.size = std::max<int64_t>(0, PartialDownloads::bytesSize(record_));
    }
    if (sink_) sink_->disown();
    sink_.reset();
    owner_->downloadEnded(this, superseded_ ? -1 : code, why, responseCode, keep ? &record_ : nullptr);
}

void FileDownload::dropFiles() {
    std::string folder, name;
    if (!record_.stem.empty()) PartialDownloads::discard(record_);
    else if (temp_ && LocalFolder::split(dataPath_, folder, name) && folder == temp_->path()) temp_->remove(name);
    record_.stem.clear();
    dataPath_.clear();
}
