#include "net/ResponseObserver.h"

#include <atomic>

namespace {
// Set on the game thread, read by the sender's workers.
std::atomic<NetResponseObserver*> gObserver{nullptr};
} // namespace

void NetResponseObserver::set(NetResponseObserver* observer) { gObserver.store(observer); }

void NetResponseObserver::notifyFiled(const char* eventName, const char* payload, int32_t length) {
    if (NetResponseObserver* o = gObserver.load()) o->responseFiled(eventName, payload, length);
}

bool NetResponseObserver::replaying() {
    NetResponseObserver* o = gObserver.load();
    return o && o->replaysResponses();
}
