// One start of the app's content update, as a process of its own, so a test can kill it at any
// moment: tw-update-child WRITABLE_DIR UPDATE_SERVER_URL, further settings from TARNWICK_CONFIG.
// Exits with the update's code (0 when the content is current), or 100 when no final result
// came within a minute.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/Utilities.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/Containers.h"
#include "engine/director/Director.h"
#include "engine/director/GLView.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/NotificationCenter.h"
#include "engine/platform/UserDefault.h"
#include "platform/OstrelGamesKitUtil.h"
#include "update/ContentUpdateMD5.h"
#include "update/DeploymentSettings.h"
#include "update/FileMan.h"

using namespace engine;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tw-update-child WRITABLE_DIR UPDATE_SERVER_URL\n");
        return 2;
    }
    GLView* view = GLView::sharedOpenGLView();
    view->setFrameSize(960, 640);
    view->setDesignResolutionSize(960, 640, kResolutionExactFit);
    Director::getInstance()->setOpenGLView(view);
    FileUtils::getInstance()->setWritablePath(argv[1]);
    UserDefault::getInstance()->reload();
    Utilities::getSingleton()->setBundleName("com.brevo.tarnwick");
    Utilities::getSingleton()->setBundleVersion("1.0");
    OstrelGamesKitUtil::setIapType(1);
    DeploymentSettings::get().loadFromEnvironment();  // TARNWICK_CONFIG, when the test gives one
    DeploymentSettings::get().setUpdateServer(argv[2]);

    int code = -1;
    int tag = 0;
    NotificationCenter::getInstance()->addObserver(
        &tag,
        [&code](Ref* payload) {
            auto* d = dynamic_cast<Dictionary*>(payload);
            auto* c = d ? dynamic_cast<Integer*>(d->objectForKey("errorCode")) : nullptr;
            if (c) code = c->getValue();
        },
        kContentUpdateStepNotification);

    // A failed download is told in the log, for the test to show.
    NotificationCenter::getInstance()->addObserver(
        &tag,
        [](Ref* payload) {
            auto* d = dynamic_cast<Dictionary*>(payload);
            auto* c = d ? dynamic_cast<Integer*>(d->objectForKey(FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_ERROR_CODE))
                        : nullptr;
            if (c && c->getValue() != 0)
                std::printf("download failed: %s: %s\n",
                            d->valueForKey(FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_FILE_PATH).c_str(),
                            d->valueForKey(FILE_MAN_DOWNLOAD_FILE_NOTIFICATION_DETIAL_KEY_ERROR).c_str());
        },
        FILE_MAN_DOWNLOAD_FILE_NOTIFICATION);

    auto* update = new ContentUpdateMD5();
    std::string path;
    if (update->update(path) == 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (code < 0 && std::chrono::steady_clock::now() < deadline) {
            ScopedAutoreleasePool frame;
            // No Java part: the packaged assets are copied at once.
            NotificationCenter::getInstance()->postNotification("NotificationCopyAssetResCompleted", String::create(""));
            Director::getInstance()->stepFrame(1.0f / 60);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    update->release();
    NotificationCenter::getInstance()->removeAllObservers(&tag);
    Director::getInstance()->reset();
    std::printf("update finished with code %d\n", code);
    return code < 0 ? 100 : code;
}
