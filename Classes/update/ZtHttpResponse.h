#pragma once
// The answer to one ZtHttpRequest, delivered on the game thread.
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/base/Ref.h"

class ZtHttpRequest;

// An allocator whose new elements are left as they are instead of zeroed: a body sized for a
// download is then address space only, each page taken when its bytes arrive, and nothing is
// written twice.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The bytes of a response body.
using ZtHttpBody = std::vector<char, UninitializedAllocator<char>>;

class ZtHttpResponse : public engine::Ref {
public:
    static constexpr int kErrorBufferSize = 256;

    // Retains the request for the response's whole life.
    explicit ZtHttpResponse(ZtHttpRequest* request);
    ~ZtHttpResponse() override;

    // True only when the transfer completed and the HTTP status is 200 to 299.
    bool isSucceed() const { return succeed_; }
    ZtHttpBody* getResponseData() { return &responseData_; }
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
    ZtHttpBody responseData_;
    int responseCode_ = 0;
    char errorBuffer_[kErrorBufferSize];
};
