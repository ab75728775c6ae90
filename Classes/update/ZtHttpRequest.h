#pragma once
// One transfer for ZtHttpClient, described on the game thread and handed over with pushRequest.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/Ref.h"

class ZtHttpResponse;
class ZtHttpBodySink;

enum Download_Type {
    DOWNLOAD_HEAD_ONLY = 1,   // header only; the response carries success and status
    DOWNLOAD_WHOLE = 2,       // GET, whole body in the response data
    DOWNLOAD_SEGMENTED = 3,   // HEAD probe for the length, then ranges joined in order
    DOWNLOAD_POST = 4,        // POST of the request data with the request's header lines
    DOWNLOAD_UPLOAD_FILE = 5, // multipart POST of the upload file; reply body not kept
};

// Completion callback: a member of the target, called with (the client, the response).
typedef void (engine::Ref::*SEL_ZtHttpResponse)(engine::Ref* sender, ZtHttpResponse* response);
#define zthttpresponse_selector(_SELECTOR) static_cast<SEL_ZtHttpResponse>(&_SELECTOR)

class ZtHttpRequest : public engine::Ref {
public:
    static constexpr int kDefaultChunkSize = 512 * 1024;
    // Most bytes a response body may have unless the caller says otherwise; one that would be
    // larger ends the transfer with ZT_HTTP_CODE_TOO_LARGE.
    static constexpr int64_t kDefaultMaxBodySize = int64_t(512) << 20;

    ZtHttpRequest() = default;
    ~ZtHttpRequest() override;

    void setUrl(const char* url) { url_ = url ? url : ""; }
    const char* getUrl() const { return url_.c_str(); }
    void setTag(const char* tag) { tag_ = tag ? tag : ""; }
    const char* getTag() const { return tag_.c_str(); }

    // Retains a non-null target until the request dies (or another target replaces it).
    void setResponseCallback(engine::Ref* target, SEL_ZtHttpResponse selector);
    engine::Ref* getTarget() const { return target_; }
    SEL_ZtHttpResponse getSelector() const { return selector_; }

    // Not owned.
    void setUserData(void* data) { userData_ = data; }
    void* getUserData() const { return userData_; }

    // Body of a DOWNLOAD_POST; the bytes are copied.
    void setRequestData(const char* data, size_t size);
    const char* getRequestData() const { return requestData_.data(); }
    size_t getRequestDataSize() const { return requestData_.size(); }
    // Extra header lines of a DOWNLOAD_POST, each "Name: value".
    void setHeaders(const std::vector<std::string>& headers) { headers_ = headers; }
    std::vector<std::string> getHeaders() const { return headers_; }

    void setDownloadType(Download_Type type) { downloadType_ = type; }
    Download_Type getDownloadType() const { return downloadType_; }
    int getChunkSize() const { return chunkSize_; }
    // Bytes; the body is held in memory, so a server must not choose its size.
    void setMaxBodySize(int64_t bytes) { maxBodySize_ = bytes < 0 ? 0 : bytes; }
    int64_t getMaxBodySize() const { return maxBodySize_; }

    void setUploadFile(const char* path) { uploadFile_ = path ? path : ""; }
    const char* getUploadFile() const { return uploadFile_.c_str(); }
    void openLimitUploadSpeed() { limitUploadSpeed_ = true; }
    bool queryLimitUploadSpeed() const { return limitUploadSpeed_; }
    void setLimitUploadSpeedValue(int bytesPerSecond) { uploadSpeedLimit_ = bytesPerSecond; }
    int getLimitUploadSpeedValue() const { return uploadSpeedLimit_; }

    // Seconds.
    void setConnectTimeout(int seconds) { connectTimeout_ = seconds; }
    int getConnectTimeout() const { return connectTimeout_; }
    void setTransferTimeout(int seconds) { transferTimeout_ = seconds; }
    int getTransferTimeout() const { return transferTimeout_; }
    // How many more times the request starts again after a time-out or a failed connection.
    void setRetryNumIfTimeout(int retries) { retryNumIfTimeout_ = retries; }
    int getRetryNumIfTimeout() const { return retryNumIfTimeout_; }
    void reduceRetryNum() {
        if (retryNumIfTimeout_ > 0) --retryNumIfTimeout_;
    }

    // Options of DOWNLOAD_WHOLE for downloads over slow and costly networks.
    // Content codings the answer may come in ("gzip"); libcurl decodes them, so the data (or
    // the sink) gets the decoded bytes. Empty: the answer comes as it is stored.
    void setAcceptEncoding(const std::string& codings) { acceptEncoding_ = codings; }
    const std::string& getAcceptEncoding() const { return acceptEncoding_; }
    // Asks for the bytes from `offset` to the end ("Range: offset-"), on condition that the
    // file still has the validator (an ETag or Last-Modified text sent as "If-Range"); a
    // server whose file changed answers 200 with the whole file.
    void setResumeFrom(int64_t offset, const std::string& ifRange) {
        resumeFrom_ = offset;
        ifRange_ = ifRange;
    }
    int64_t getResumeFrom() const { return resumeFrom_; }
    const std::string& getIfRange() const { return ifRange_; }
    // The body goes to the sink as it arrives instead of the response data.
    void setBodySink(std::shared_ptr<ZtHttpBodySink> sink) { bodySink_ = std::move(sink); }
    ZtHttpBodySink* getBodySink() const { return bodySink_.get(); }
    // Seconds a transfer may go without receiving a byte before it ends as a time-out; 0:
    // no such limit. With a transfer timeout of 0 a long download is limited by this alone.
    void setStallTimeout(int seconds) { stallTimeout_ = seconds; }
    int getStallTimeout() const { return stallTimeout_; }

private:
    std::string url_;
    std::vector<char> requestData_;
    std::string tag_;
    engine::Ref* target_ = nullptr;
    SEL_ZtHttpResponse selector_ = nullptr;
    void* userData_ = nullptr;
    std::vector<std::string> headers_;
    Download_Type downloadType_ = static_cast<Download_Type>(0);
    int chunkSize_ = kDefaultChunkSize;
    int64_t maxBodySize_ = kDefaultMaxBodySize;
    std::string uploadFile_;
    bool limitUploadSpeed_ = false;
    int uploadSpeedLimit_ = 0;
    int connectTimeout_ = 30;
    int transferTimeout_ = 90;
    int retryNumIfTimeout_ = 0;
    std::string acceptEncoding_;
    int64_t resumeFrom_ = 0;
    std::string ifRange_;
    std::shared_ptr<ZtHttpBodySink> bodySink_;
    int stallTimeout_ = 0;
};
