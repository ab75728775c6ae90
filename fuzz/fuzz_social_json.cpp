// The social kit's answers from the platform, any text: user details, friends lists and
// request results become engine dictionaries and arrays or nothing, never a crash.
#include "FuzzSupport.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/Containers.h"
#include "engine/jni/HostSettings.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Log.h"
#include "platform/DarureSocialKit.h"

#include <stdlib.h>

namespace {
bool setUp() {
    engine::setLogSink([](const std::string&) {});
    // A user's details start a picture download: keep it on a closed loopback port and the
    // cache in a folder of its own, so nothing leaves the machine.
    engine::HostSettings::set(DarureSocialKit::kPictureHostSetting, "http://127.0.0.1:1");
    char tmpl[] = "/tmp/tw-fuzz-social-XXXXXX";
    if (const char* dir = mkdtemp(tmpl)) engine::FileUtils::getInstance()->setWritablePath(dir);
    return true;
}
} // namespace

TARNWICK_FUZZ_TARGET(social_json) {
    static bool ready = setUp();
    (void)ready;
    engine::ScopedAutoreleasePool pool;
    fuzz::ByteReader in(data, size);
    const uint8_t which = in.byte();
    const std::string text = in.rest();
    switch (which % 4) {
    case 0: internalFBUserDetailCallBack(text.c_str()); break;
    case 1: internalFriendsCallback(text.c_str()); break;
    case 2: internalRequestSendCallback(which >> 2, text.c_str()); break;
    default: {
        engine::Dictionary* d = DarureSocialKit::dictFromJSONString(text.c_str());
        if (d) FUZZ_CHECK(d->count() <= text.size());
        break;
    }
    }
    return 0;
}
