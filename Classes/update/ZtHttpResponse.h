#pragma once
// The answer to one ZtHttpRequest, delivered on the game thread.
#include <vector>

#include "engine/base/Ref.h"

class ZtHttpRequest;

class ZtHttpResponse : public engine::Ref {
public:
    static constexpr int kErrorBufferSize = 256;

    // Retains the request for the response's whole life.
    explicit ZtHttpResponse(ZtHttpRequest* request);
    ~ZtHttpResponse() override;

    // True only when the transfer completed and the HTTP status is 200 to 299.
    bool isSucceed() const { return succeed_; }
    std::vector<char>* getResponseData() { return &responseData_; }
    ZtHttpRequest* getHttpRequest() const { return request_; }
    int getResponseCode() const { return responseCode_; }
    // The HTTP library's message for a failed transfer; empty otherwise.
    const char* getErrorBuffer() const { return errorBuffer_; }

    void setSucceed(bool value) { succeed_ = value; }
    void setResponseCode(int code) { responseCode_ = code; }
    void clearErrorBuffer();
    char* errorBuffer() { return errorBuffer_; }

private:
    friend class ZtHttpClient;
    // Takes over a reference the caller already holds, so the worker thread never touches the
    // request's count while the game thread may be releasing its own reference.
    struct AdoptTag {};
    ZtHttpResponse(ZtHttpRequest* request, AdoptTag);

    ZtHttpRequest* request_;
    bool succeed_ = false;
    std::vector<char> responseData_;
    int responseCode_ = 0;
    char errorBuffer_[kErrorBufferSize];
};
