/*
 * Keeps the callback target referenced for the request's lifetime and fills or empties the request
 * body.
 */
#include "update/ZtHttpRequest.h"

ZtHttpRequest::~ZtHttpRequest() { engine::safeRelease(target_); }

void ZtHttpRequest::setResponseCallback(engine::Ref* target, SEL_ZtHttpResponse selector) {
    engine::safeAssign(target_, target);
    selector_ = selector;
}

void ZtHttpRequest::setRequestData(const char* data, size_t size) {
    // Null data or zero size drops any body set earlier.
    if (data && size)
        requestData_.assign(data, data + size);
    else
        requestData_.clear();
}
