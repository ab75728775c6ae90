/*
 * Manages the reference a request holds on its callback's target, released in the destructor.
 */
#include "engine/network/HttpRequest.h"

namespace engine {

HttpRequest::~HttpRequest() { safeRelease(target_); }

void HttpRequest::setResponseCallback(Ref* target, Callback callback) {
    safeAssign(target_, target);
    callback_ = std::move(callback);
}

} // namespace engine
