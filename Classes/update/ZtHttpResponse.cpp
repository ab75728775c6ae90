/*
 * Gives each response one counted reference to its request: one constructor takes its own, the
 * other adopts the caller's, and the destructor releases it.
 */
#include "update/ZtHttpResponse.h"

#include <cstring>

#include "update/ZtHttpRequest.h"

ZtHttpResponse::ZtHttpResponse(ZtHttpRequest* request) : request_(request) {
    if (request_) request_->retain();
    clearErrorBuffer();
}

ZtHttpResponse::ZtHttpResponse(ZtHttpRequest* request, AdoptTag) : request_(request) { clearErrorBuffer(); }

ZtHttpResponse::~ZtHttpResponse() { engine::safeRelease(request_); }

void ZtHttpResponse::clearErrorBuffer() { std::memset(errorBuffer_, 0, sizeof errorBuffer_); }
