#pragma once
// The outcome of one HttpRequest, handed to its callback on the game thread.
#include <string>
#include <vector>

#include "engine/base/Ref.h"

namespace engine {

class HttpRequest;

class HttpResponse : public Ref {
public:
    // Retains the request for the response's whole life.
    explicit HttpResponse(HttpRequest* request);
    ~HttpResponse() override;

    HttpRequest* getHttpRequest() const { return request_; }
    // True only for a completed transfer with a 2xx status.
    bool isSucceed() const { return succeed_; }
    // The HTTP status; 0 when no answer arrived.
    long getResponseCode() const { return code_; }
    // The body as received, any bytes; also kept for error statuses.
    const std::vector<char>& getResponseData() const { return body_; }
    std::string getResponseDataString() const { return std::string(body_.begin(), body_.end()); }
    const std::vector<char>& getResponseHeader() const { return header_; }
    // Empty on success; the transfer library's message, or the status, on failure.
    const char* getErrorBuffer() const { return error_.c_str(); }
    const std::string& getErrorText() const { return error_; }

    void setSucceed(bool s) { succeed_ = s; }
    void setResponseCode(long c) { code_ = c; }
    void setResponseData(std::vector<char> body) { body_ = std::move(body); }
    void setResponseHeader(std::vector<char> header) { header_ = std::move(header); }
    void setErrorText(std::string e) { error_ = std::move(e); }

private:
    HttpRequest* request_;
    bool succeed_ = false;
    long code_ = 0;
    std::vector<char> body_;
    std::vector<char> header_;
    std::string error_;
};

} // namespace engine
