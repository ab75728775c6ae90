// tw-bench-update --home DIR --server URL [--fps N] [--trace]: runs one content update of the
// folder DIR/Application Support/com.brevo.tarnwick against the update server at URL, then
// exits with 0 when the update ended with code 0. By default frames are stepped back to back,
// so the time is the update's own work; the client hands over one response per frame, so with
// --fps 60 (frames in real time, as a player's screen runs them) that rule alone costs a frame
// per file, and the time is what a player waits.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/Utilities.h"
#include "engine/base/Containers.h"
#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/NotificationCenter.h"
#include "engine/platform/UserDefault.h"
#include "platform/BridgeNotifications.h"
#include "platform/OstrelGamesKitUtil.h"
#include "update/ContentUpdateMD5.h"
#include "update/DeploymentSettings.h"
#include "update/ZtHttpClient.h"

using namespace engine;

namespace {
int gObserver;
constexpr int kGooglePlay = 1;

int usage() {
    std::fprintf(stderr,
                 "usage: tw-bench-update --home DIR --server URL [--public-key HEX] [--fps N] [--timeout SECONDS] "
                 "[--trace]\n");
    return 2;
}
} // namespace

int main(int argc, char** argv) {
    std::string home, server, publicKey;
    double timeout = 60;
    double fps = 0;  // 0: frames back to back
    bool trace = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--home") && i + 1 < argc) {
            home = argv[++i];
        } else if (!std::strcmp(argv[i], "--server") && i + 1 < argc) {
            server = argv[++i];
        } else if (!std::strcmp(argv[i], "--trace")) {
            trace = true;
        } else if (!std::strcmp(argv[i], "--public-key") && i + 1 < argc) {
            publicKey = argv[++i];
        } else if (!std::strcmp(argv[i], "--fps") && i + 1 < argc) {
            fps = std::atof(argv[++i]);
            if (fps <= 0) return usage();
        } else if (!std::strcmp(argv[i], "--timeout") && i + 1 < argc) {
            timeout = std::atof(argv[++i]);
        } else {
            return usage();
        }
    }
    if (home.empty() || server.empty()) return usage();

    GLView* view = GLView::sharedOpenGLView();
    view->setFrameSize(960, 640);
    view->setDesignResolutionSize(960, 640, kResolutionExactFit);
    Director::getInstance()->setOpenGLView(view);
    FileUtils::getInstance()->setWritablePath(home);
    UserDefault::getInstance()->reload();
    Utilities::getSingleton()->setBundleName("com.brevo.tarnwick");
    Utilities::getSingleton()->setBundleVersion("1.0");
    OstrelGamesKitUtil::setIapType(kGooglePlay);
    DeploymentSettings::get().setUpdateServer(server);
    // Signed releases: only what that key signed is taken.
    if (!publicKey.empty()) DeploymentSettings::get().set("manifest_public_key", publicKey);

    int code = -1;
    int fetched = 0;
    unsigned frames = 0;
    const auto start = std::chrono::steady_clock::now();
    auto elapsedMs = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    NotificationCenter::getInstance()->addObserver(
        &gObserver,
        [&](Ref* payload) {
            auto* d = dynamic_cast<Dictionary*>(payload);
            if (!d) return;
            if (auto* c = dynamic_cast<Integer*>(d->objectForKey("errorCode"))) code = c->getValue();
            if (d->valueForKey("step") == "download File finished!") ++fetched;
            // Each step with its time and frame, on stderr: where an update spends its time.
            if (trace)
                std::fprintf(stderr, "%9.3f ms frame %5u  %s %s\n", elapsedMs(), frames,
                             d->valueForKey("step").c_str(), d->valueForKey("detail").c_str());
        },
        kContentUpdateStepNotification);

    const auto deadline = start + std::chrono::duration<double>(timeout);
    auto* update = new ContentUpdateMD5();
    std::string contentPath;
    if (update->update(contentPath) == 0) {
        while (code < 0 && std::chrono::steady_clock::now() < deadline) {
            // No Java part here: the copy of packaged assets completes at once.
            NotificationCenter::getInstance()->postNotification(kNotificationCopyAssetResCompleted,
                                                                String::create(""));
            Director::getInstance()->stepFrame(fps > 0 ? static_cast<float>(1 / fps) : 1.0f / 60);
            ++frames;
            if (fps > 0) {
                // The next frame at its time, whatever this one took.
                std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(frames / fps)));
            } else if (code < 0 && ZtHttpClient::getInstance()->getPendingResponseCount() == 0) {
                // Waiting on the network: give the worker the core rather than spinning.
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }
    }
    const double ms = elapsedMs();
    update->release();
    NotificationCenter::getInstance()->removeAllObservers(&gObserver);
    Director::getInstance()->reset();
    ZtHttpClient::destroyInstance();

    std::printf("code=%d fetched=%d frames=%u ms=%.3f\n", code, fetched, frames, ms);
    return code == 0 ? 0 : 1;
}
