/*
 * Runs content updates against a local server and records each progress notification as a Progress
 * entry. SetUp points the engine at a temporary home and registers the observer; a test then
 * adjusts the options and calls startServer, which also sets the update address, before runUpdate
 * pumps frames until an entry carries a code. TearDown removes the observer and resets the shared
 * director and deployment settings for the next test.
 */
#include "support/UpdateFixture.h"

#include <algorithm>
#include <chrono>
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
#include "support/Pump.h"

using namespace engine;

namespace {
// Only its address matters: it identifies the observer when adding and removing it.
int gObserverTag;
constexpr int kGooglePlay = 1;
// Wall-clock bound of one update over loopback.
constexpr double kUpdateSeconds = 20;
} // namespace

void completeAssetCopy() {
    NotificationCenter::getInstance()->postNotification(kNotificationCopyAssetResCompleted, String::create(""));
}

void UpdateFixture::SetUp() {
    GLView* view = GLView::sharedOpenGLView();
    view->setFrameSize(960, 640);
    view->setDesignResolutionSize(960, 640, kResolutionExactFit);
    Director::getInstance()->setOpenGLView(view);
    FileUtils::getInstance()->setWritablePath(home.path());
    // Reloaded after the writable path has moved, so values held in memory from an earlier test do
    // not carry over.
    UserDefault::getInstance()->reload();
    Utilities::getSingleton()->setBundleName("com.brevo.tarnwick");
    Utilities::getSingleton()->setBundleVersion("1.0");
    OstrelGamesKitUtil::setIapType(kGooglePlay);
    options.repo.root = serverRoot.path();
    options.repo.version = "7";
    options.repo.mainVersion = "1.0";
    options.port = 0;
    options.keepAliveSeconds = 0;
    progress.clear();
    NotificationCenter::getInstance()->addObserver(
        &gObserverTag,
        [this](Ref* payload) {
            auto* d = dynamic_cast<Dictionary*>(payload);
            // A failed ASSERT returns from this lambda only; the test itself goes on.
            ASSERT_NE(d, nullptr);
            auto* code = dynamic_cast<Integer*>(d->objectForKey("errorCode"));
            // A missing or non-integer errorCode becomes -1. The two flags tell an absent key from
            // an empty text.
            progress.push_back({d->valueForKey("step"), d->valueForKey("detail"), code ? code->getValue() : -1,
                                d->objectForKey("step") != nullptr, d->objectForKey("detail") != nullptr});
        },
        kContentUpdateStepNotification);
}

void UpdateFixture::TearDown() {
    NotificationCenter::getInstance()->removeObserver(&gObserverTag, kContentUpdateStepNotification);
    Director::getInstance()->reset();
    if (server) server->stop();
    DeploymentSettings::get().resetToDefaults();
}

void UpdateFixture::startServer() {
    if (server) server->stop();
    server.reset(new devserver::DevServer(options));
    // On failure this leaves startServer only, before the update address is set.
    ASSERT_GT(server->startInBackground(), 0);
    DeploymentSettings::get().setUpdateServer(server->url());
}

int UpdateFixture::runUpdate() {
    progress.clear();
    auto* update = new ContentUpdateMD5();
    std::string path;
    int code = -1;
    // A nonzero return means the update ended at once, so no frames are pumped and the code comes
    // from what was already recorded. On a timeout the last entry usually has no code and the
    // result is -1.
    if (update->update(path) == 0)
        testsupport::pumpUntil([this] { return !progress.empty() && progress.back().code >= 0; }, kUpdateSeconds,
                               completeAssetCopy);
    if (!progress.empty()) code = progress.back().code;
    update->release();
    return code;
}

std::string UpdateFixture::contentFolder() const {
    return home.path() + "/Application Support/com.brevo.tarnwick";
}

std::string UpdateFixture::contentFile(const std::string& name) const { return contentFolder() + "/" + name; }

bool UpdateFixture::requested(const std::string& line) const {
    const auto r = server->requests();
    return std::find(r.begin(), r.end(), line) != r.end();
}

std::vector<std::string> UpdateFixture::steps() const {
    std::vector<std::string> out;
    for (const Progress& p : progress) {
        // An entry with only the detail "base.out" reads "- base.out"; one with only code 0 reads
        // "- code=0".
        std::string s = p.hasStep ? p.step : "-";
        if (p.hasDetail) s += " " + p.detail;
        if (p.code >= 0) s += " code=" + std::to_string(p.code);
        out.push_back(s);
    }
    return out;
}
