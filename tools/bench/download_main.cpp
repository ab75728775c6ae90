// tw-bench-download [--in-memory | --streamed [--md5 HEX]] URL OUT: one download of URL. By
// default a segmented one through FileMan::downloadFile, which writes OUT (synced, renamed
// into place) as the update did before it streamed; with --in-memory through ZtHttpClient
// alone, the body kept in memory and OUT unused; with --streamed through the content update's
// form (one GET written as it arrives, synced, renamed; with --md5 its digest checked before
// the rename, as the update does). Prints the size, the time from the request to the answer
// on the game thread (ms), and exits 0 on success. A file written is left for the caller to
// check; a body in memory is digested after the time is taken, and that check's own time is
// printed (check_ms), so that a whole-process figure can leave it out. Run it under
// /usr/bin/time for the peak memory of a fresh process.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "engine/base/Containers.h"
#include "engine/director/Director.h"
#include "engine/platform/NotificationCenter.h"
#include "update/FileMan.h"
#include "update/ZtHttpClient.h"
#include "update/md5.h"

using namespace engine;

namespace {
int gObserver;

class Catcher : public Ref {
public:
    void onResponse(Ref*, ZtHttpResponse* response) {
        succeed = response->isSucceed();
        body.swap(*response->getResponseData());
        done = true;
    }
    bool done = false, succeed = false;
    ZtHttpBody body;
};

std::string digestOf(const ZtHttpBody& body) { return md5Hex(body.data(), body.size()); }

void pumpUntil(const bool& done) {
    while (!done) {
        Director::getInstance()->stepFrame(1.0f / 60);
        if (!done) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}
} // namespace

int main(int argc, char** argv) {
    bool inMemory = argc > 1 && !std::strcmp(argv[1], "--in-memory");
    bool streamed = argc > 1 && !std::strcmp(argv[1], "--streamed");
    int first = inMemory || streamed ? 2 : 1;
    std::string md5;
    if (streamed && argc > 3 && !std::strcmp(argv[2], "--md5")) {
        md5 = argv[3];
        first = 4;
    }
    if (argc != first + 2) {
        std::fprintf(stderr, "usage: tw-bench-download [--in-memory | --streamed [--md5 HEX]] URL OUT\n");
        return 2;
    }
    const char* url = argv[first];
    const char* out = argv[first + 1];
    bool ok = false;
    size_t bytes = 0;
    std::string digest;
    double ms = 0, checkMs = 0;
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    if (inMemory) {
        auto* catcher = new Catcher();
        auto* request = new ZtHttpRequest();
        request->setUrl(url);
        request->setDownloadType(DOWNLOAD_SEGMENTED);
        request->setResponseCallback(catcher, zthttpresponse_selector(Catcher::onResponse));
        ZtHttpClient::getInstance()->pushRequest(request);
        request->release();
        pumpUntil(catcher->done);
        ms = elapsed();
        ok = catcher->succeed;
        bytes = catcher->body.size();
        const auto check = std::chrono::steady_clock::now();
        digest = digestOf(catcher->body);
        checkMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - check).count();
        catcher->release();
    } else {
        bool done = false;
        NotificationCenter::getInstance()->addObserver(
            &gObserver,
            [&](Ref* payload) {
                auto* d = static_cast<Dictionary*>(payload);
                ok = d->valueForKey(FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_ERROR_CODE) == "0";
                done = true;
            },
            FILE_MAN_DOWNLOAD_FILE_NOTIFICATION);
        if (streamed) {
            FileDownloadOptions o;
            o.path = out;
            o.url = url;
            o.md5 = md5;
            o.maxSize = int64_t(4) << 30;
            o.resumable = true;
            o.acceptGzip = true;
            FileMan::sharedFileMan()->downloadFile(o, true);
        } else {
            FileMan::sharedFileMan()->downloadFile(out, url, true);
        }
        pumpUntil(done);
        ms = elapsed();
        NotificationCenter::getInstance()->removeAllObservers(&gObserver);
        struct stat st;
        if (ok && stat(out, &st) == 0) bytes = static_cast<size_t>(st.st_size);
    }
    ZtHttpClient::destroyInstance();
    std::printf("ok=%d bytes=%zu ms=%.3f check_ms=%.3f md5=%s\n", ok ? 1 : 0, bytes, ms, checkMs,
                digest.empty() ? "-" : digest.c_str());
    return ok ? 0 : 1;
}
