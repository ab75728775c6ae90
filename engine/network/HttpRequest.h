#pragma once
// One request for the engine's HTTP client.
#include <functional>
#include <string>
#include <vector>

#include "engine/base/Ref.h"

namespace engine {

class HttpClient;
class HttpResponse;

class HttpRequest : public Ref {
public:
    enum class Type { Get, Post, Put, Delete, Unknown };
    // Runs on the game thread during a frame.
    using Callback = std::function<void(HttpClient* client, HttpResponse* response)>;

    HttpRequest() = default;
    ~HttpRequest() override;
    static HttpRequest* create() { return static_cast<HttpRequest*>((new HttpRequest())->autorelease()); }

    void setRequestType(Type t) { type_ = t; }
    Type getRequestType() const { return type_; }
    void setUrl(const std::string& url) { url_ = url; }
    const std::string& getUrl() const { return url_; }
    // The body for POST and PUT; any bytes.
    void setRequestData(const char* data, size_t size) { data_.assign(data ? data : "", data ? size : 0); }
    void setRequestData(const std::string& data) { data_ = data; }
    const char* getRequestData() const { return data_.data(); }
    size_t getRequestDataSize() const { return data_.size(); }
    // Whole header lines, "Name: value".
    void setHeaders(const std::vector<std::string>& headers) { headers_ = headers; }
    const std::vector<std::string>& getHeaders() const { return headers_; }
    void setTag(const std::string& tag) { tag_ = tag; }
    const std::string& getTag() const { return tag_; }
    // Handed back untouched; the caller owns whatever it points at.
    void setUserData(void* data) { userData_ = data; }
    void* getUserData() const { return userData_; }

    // The target is retained until the request dies, so it outlives the transfer.
    void setResponseCallback(Ref* target, Callback callback);
    Ref* getTarget() const { return target_; }
    const Callback& getCallback() const { return callback_; }

private:
    Type type_ = Type::Unknown;
    std::string url_;
    std::string data_;
    std::vector<std::string> headers_;
    std::string tag_;
    void* userData_ = nullptr;
    Ref* target_ = nullptr;
    Callback callback_;
};

} // namespace engine
