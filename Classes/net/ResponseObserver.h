#pragma once
// One observer of the answers the messaging code carries, so diagnostics can watch them
// without this subsystem knowing diagnostics: the touch recorder registers itself here.
#include <stdint.h>

class NetResponseObserver {
public:
    virtual ~NetResponseObserver() = default;

    // Any thread: an answer frame the curl binding or the sender has just filed in the hub.
    virtual void responseFiled(const char* eventName, const char* payload, int32_t length) = 0;
    // True while recorded answers are being replayed: the sender then sends nothing, since
    // the replay files the answers itself.
    virtual bool replaysResponses() const = 0;

    // The observer lives until the process ends; null removes it.
    static void set(NetResponseObserver* observer);
    static void notifyFiled(const char* eventName, const char* payload, int32_t length);
    static bool replaying();
};
