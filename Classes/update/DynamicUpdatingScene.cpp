/*
 * Shows the update screen, runs the content update behind it and then starts the game's Lua
 * scripts, sends the player to the store page or shows an error code. run() builds the screen and
 * schedules excuteUpdate(), which registers two observers and starts the engine. From then on the
 * update is driven by notifications: step reports and byte reports both move one progress bar, and
 * a report with an errorCode ends the observing. That code goes through a short delayed action to
 * handleUpdateResultAction(), the place where the outcome is chosen and the engine released. The
 * engine must therefore stay alive from run() until that action has read its URLs and content
 * string from it.
 */
#include "update/DynamicUpdatingScene.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <lua.hpp>

#include "app/Utilities.h"
#include "engine/actions/Action.h"
#include "engine/base/Containers.h"
#include "engine/director/Director.h"
#include "engine/lua/LuaEngine.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/NotificationCenter.h"
#include "engine/scene/Label.h"
#include "engine/scene/Layer.h"
#include "engine/scene/Menu.h"
#include "engine/scene/MenuItem.h"
#include "engine/scene/Scale9Sprite.h"
#include "engine/scene/Sprite.h"
#include "engine/script/ScriptEngine.h"
#include "platform/OstrelGamesKitUtil.h"
#include "update/ContentUpdateMD5.h"
#include "update/DeploymentSettings.h"
#include "update/FileMan.h"
#include "update/UpdateProgressLines.h"

using namespace engine;

namespace {
constexpr float kBarFullWidth = 300;
constexpr float kBarHeight = 23;
constexpr int kStages = 4;  // the update's stage numbers run 1 to 4
constexpr float kUpdateDelay = 0.3f;
// The status text's box and place; on a narrow screen the box keeps this margin to each edge.
constexpr float kLabelWidth = 440, kLabelHeight = 100, kLabelY = 60, kScreenMargin = 10;
constexpr float kFrameWidth = 310, kFrameHeight = 29;
constexpr float kButtonY = 30;
// Space left between two elements that were moved apart.
constexpr float kGap = 6;
constexpr float kResultDelay = 0.001f;
constexpr const char* kGameID = "tarnwick";
constexpr const char* kGameFValue = "814629982";
// These run after every other script, in exactly this order; handleUpdateResultAction() copies
// them into scriptList_, which the first pass over the folder uses to skip them.
const char* const kScriptOrder[] = {"base.out", "core.out", "promotion.out", "game.out"};
constexpr const char* kForcedUpdateText =
    "Tap the button below to update your app to the latest and greatest version available NOW in the app store!";
// The text scripts and players know, exactly; the box wraps it so the code stands on a line of its own.
constexpr const char* kErrorTextPrefix = "Please check your internet connection or try again later![Error Code:";

// The text after the last dot, so "a.b.out" gives "out". A name without a dot comes back whole.
std::string extensionOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// Kept outside the scene, so lastResultCode() can still be asked once the scene is gone; -1 until
// an update has reported a code.
int gLastResultCode = -1;
int gPrintProgress = -1;  // -1: not decided yet, read from the environment

// Leading decimal digits, as atoi reads them; -1 when there are none.
int leadingNumber(const std::string& s) {
    // The check comes first because atoi gives 0 for text without digits, which could not be told
    // from a real 0. "3 of 4" gives 3; "" and "x3" give -1.
    if (s.empty() || s[0] < '0' || s[0] > '9') return -1;
    return std::atoi(s.c_str());
}
} // namespace

int DynamicUpdatingScene::lastResultCode() { return gLastResultCode; }
void DynamicUpdatingScene::setPrintProgress(bool on) { gPrintProgress = on ? 1 : 0; }

namespace {
bool printingProgress() {
    // The environment is read once, and only if setPrintProgress() has not decided already.
    // Nothing but the exact value "1" turns the printing on.
    if (gPrintProgress < 0) {
        const char* env = std::getenv("TARNWICK_UPDATE_PROGRESS");
        gPrintProgress = env && std::string(env) == "1" ? 1 : 0;
    }
    return gPrintProgress == 1;
}
} // namespace

DynamicUpdatingScene* DynamicUpdatingScene::create() {
    auto* s = new DynamicUpdatingScene();
    if (!s->init()) {
        delete s;
        return nullptr;
    }
    s->autorelease();
    return s;
}

DynamicUpdatingScene::~DynamicUpdatingScene() {
    // The observers' lambdas hold a bare `this`, so a scene destroyed in mid-update must take them
    // out or the next report would call into freed memory. After a result they are already gone
    // and observing_ is false.
    if (observing_) {
        NotificationCenter::getInstance()->removeObserver(this, kContentUpdateStepNotification);
        NotificationCenter::getInstance()->removeObserver(this, kContentUpdateBytesNotification);
    }
    safeRelease(updateEngine_);
}

// Art that cannot be loaded is left out rather than stopping the update. The bar is a child of the
// frame, so without the frame there is no bar either, and later code tests both pointers before
// using them.
void DynamicUpdatingScene::run() {
    const Size win = Director::getInstance()->getWinSize();
    const float w = win.width, h = win.height;

    Layer* layer = Layer::create();
    if (Sprite* splash = Sprite::create("iphone-icons/Default-568h@2x.png")) {
        splash->setRotation(90);
        splash->setAnchorPoint(Point(0.5f, 0.5f));
        splash->setPosition(Point(w / 2, h / 2));
        layer->addChild(splash);
    }
    // The text wraps inside its box, so the box must fit the screen for the error code to show.
    const float labelWidth = std::max(1.0f, std::min(kLabelWidth, w - 2 * kScreenMargin));
    statusLabel_ = Label::create("Updating...", "HelveticaNeue-Bold", 15, Size(labelWidth, kLabelHeight),
                                 kTextAlignmentCenter);
    statusLabel_->setPosition(Point(w / 2, kLabelY));
    layer->addChild(statusLabel_);
    addChild(layer);

    progressFrame_ = Scale9Sprite::create("updatingframe_lobby.png");
    if (progressFrame_) {
        progressFrame_->setContentSize(Size(kFrameWidth, kFrameHeight));
        // At h/2 - 250 the frame covers the status text on a screen under 762 points high: the
        // frame, the smaller of the two, then sits just above the text's box instead.
        const float clear = kLabelY + kLabelHeight / 2 + kGap + kFrameHeight / 2;
        // With the constants above, `clear` is 60 + 50 + 6 + 14.5 = 130.5. On a screen 640 high,
        // h/2 - 250 is 70, so the frame goes to 130.5; on one 1024 high it goes to 262.
        progressFrame_->setPosition(Point(w / 2, std::max(h / 2 - 250, clear)));
        addChild(progressFrame_);
        progressBar_ = Scale9Sprite::create("updating_lobby.png");
        if (progressBar_) {
            // Anchored at its left edge, the bar grows to the right as its width is set. The
            // position is inside the frame: 14.5 is half the frame's height, and 5 leaves the same
            // margin on both sides of a full bar (310 - 300 = 10). It stays hidden until the first
            // stage or byte report gives it a width.
            progressBar_->setAnchorPoint(Point(0, 0.5f));
            progressBar_->setContentSize(Size(0, kBarHeight));
            progressBar_->setVisible(false);
            progressBar_->setPosition(Point(5, 14.5f));
            progressFrame_->addChild(progressBar_);
        }
    }

    // Before the engine: the lines hear of each file before the engine reports it.
    if (printingProgress()) lines_ = std::make_unique<UpdateProgressLines>();
    updateEngine_ = new ContentUpdateMD5();
    scheduleOnce([this](float dt) { excuteUpdate(dt); }, "excuteUpdate", kUpdateDelay);
}

void DynamicUpdatingScene::excuteUpdate(float) {
    if (!updateEngine_) return;
    // Both observers are registered before update() is called, so a report sent from within that
    // call is not missed.
    NotificationCenter::getInstance()->addObserver(
        this, [this](Ref* payload) { updateStepNotificationObserver(payload); }, kContentUpdateStepNotification);
    NotificationCenter::getInstance()->addObserver(
        this,
        [this](Ref* payload) {
            if (auto* d = dynamic_cast<Dictionary*>(payload)) handleUpdateBytes(d);
        },
        kContentUpdateBytesNotification);
    observing_ = true;
    updateEngine_->update(contentPath_);
}

void DynamicUpdatingScene::updateStepNotificationObserver(Ref* payload) {
    if (auto* d = dynamic_cast<Dictionary*>(payload)) handleUpdateResult(d);
}

// Takes one step report: first the bar is moved, then an errorCode, if there is one, ends the
// update. One report may do both.
void DynamicUpdatingScene::handleUpdateResult(Dictionary* info) {
    // Presence is tested apart from the text because "Update Resource" means two things: with a
    // detail it announces the number of files, without one it says that one more file is done.
    const bool hasStep = info->objectForKey("step") != nullptr;
    const bool hasDetail = info->objectForKey("detail") != nullptr;
    const std::string step = info->valueForKey("step");
    const std::string detail = info->valueForKey("detail");
    auto* code = dynamic_cast<Integer*>(info->objectForKey("errorCode"));
    if (lines_) lines_->step(info, updateEngine_);

    if (hasStep && step == "Update Resource") {
        if (hasDetail) {
            // Only the first count is taken, so the share per file cannot change midway. At least
            // 1, since the step below divides by it.
            if (totalFiles_ == 0) totalFiles_ = std::max(1, std::atoi(detail.c_str()));
        } else if (progressBar_ && totalFiles_ > 0 && !barByBytes_) {
            // Each file adds its share of one quarter of the bar: with 10 files 300 / (4 * 10) =
            // 7.5 points, 75 after all ten. Once byte reports set the width outright this is
            // skipped, or the same progress would be counted twice.
            Size s = progressBar_->getContentSize();
            s.width += kBarFullWidth / (kStages * totalFiles_);
            progressBar_->setContentSize(s);
        }
    } else if (hasDetail) {
        // In other steps the detail begins with the stage number, which sets an absolute width:
        // stage 2 gives 2 * 300 / 4 = 150. Text without a number, or one outside 1 to 4, leaves
        // the bar as it is.
        const int stage = leadingNumber(detail);
        if (stage >= 1 && stage <= kStages && progressBar_) {
            progressBar_->setContentSize(Size(stage * kBarFullWidth / kStages, kBarHeight));
            if (!progressBar_->isVisible()) progressBar_->setVisible(true);
        }
    }

    if (code) {
        const int errorCode = code->getValue();
        gLastResultCode = errorCode;
        // Code 0 leaves a full bar on the screen; a positive code hides the bar and its frame,
        // making room for the message.
        if (progressBar_) progressBar_->setContentSize(Size(kBarFullWidth, kBarHeight));
        if (errorCode > 0) {
            if (progressBar_) progressBar_->setVisible(false);
            if (progressFrame_) progressFrame_->setVisible(false);
        }
        NotificationCenter::getInstance()->removeObserver(this, kContentUpdateStepNotification);
        NotificationCenter::getInstance()->removeObserver(this, kContentUpdateBytesNotification);
        observing_ = false;
        // Handled in an action of its own rather than here, because handleUpdateResultAction()
        // releases the engine: this handler and whatever called it return first.
        runAction(Sequence::createWithTwoActions(
            DelayTime::create(kResultDelay), CallFunc::create([this, errorCode] { handleUpdateResultAction(errorCode); })));
    }
}

void DynamicUpdatingScene::handleUpdateBytes(Dictionary* info) {
    if (lines_) lines_->bytes(info);
    const long long total = std::atoll(info->valueForKey("bytesTotal").c_str());
    // Without a usable total there is nothing to divide by, and barByBytes_ stays false, so the
    // counting by files goes on.
    if (!progressBar_ || total <= 0) return;
    const long long done = std::atoll(info->valueForKey("bytesDone").c_str());
    barByBytes_ = true;
    // The last quarter, the download phase's, in proportion to the bytes in place.
    const float part = static_cast<float>(std::min(1.0, static_cast<double>(done) / static_cast<double>(total)));
    // Starts from the three finished quarters, 225 points. With 50 of 200 bytes in place, part is
    // 0.25 and the width 225 + 18.75 = 243.75; part is capped at 1, so the bar never passes 300
    // here.
    const float width = (kStages - 1) * kBarFullWidth / kStages + part * kBarFullWidth / kStages;
    progressBar_->setContentSize(Size(width, kBarHeight));
    if (!progressBar_->isVisible()) progressBar_->setVisible(true);
}

// Must run before the scripts, which can then read these globals, and before the engine is
// released, since two of the values come from it. Without a Lua engine the globals are skipped,
// but FileUtils still gets the content path.
void DynamicUpdatingScene::setGlobals() {
    auto* lua = dynamic_cast<LuaEngine*>(ScriptEngineManager::getEngine());
    auto setGlobal = [lua](const char* name, const std::string& value) {
        if (lua) lua->setGlobalString(name, value);
    };
    const DeploymentSettings& s = DeploymentSettings::get();
    std::string appPath;
    Utilities::getSingleton()->getAppPath(appPath);
    setGlobal("gGameID", kGameID);
    setGlobal("gGameDomain", s.gameDomain());
    setGlobal("gGameFValue", kGameFValue);
    setGlobal("gGamePlatformID", s.platformId());
    setGlobal("gQuickLoginAddress", updateEngine_->getQuickLoginAddress());
    setGlobal("gDynamicResourcePath", contentPath_);
    FileUtils::getInstance()->setDynamicResourcePath(contentPath_);
    setGlobal("gDynamicUpdateRepositoryContent", updateEngine_->getRepositoryContentString());
    setGlobal("gAppStoreID", s.appStoreId());
    setGlobal("gApplicationPath", appPath);
    setGlobal("gBundleName", Utilities::getSingleton()->getBundleName());
}

void DynamicUpdatingScene::handleUpdateResultAction(int errorCode) {
    if (!updateEngine_) return;
    // The scripts may replace this scene; keep it alive until the hand-over is done.
    retain();
    // The order matters: globals first, then scriptList_, then the run, which needs both.
    if (errorCode == 0) {
        setGlobals();
        scriptList_.assign(std::begin(kScriptOrder), std::end(kScriptOrder));
        excuteDyanmaicLuaCode();
    } else if (errorCode == ContentUpdateMD5::kErrorBundleVersion) {
        // Copied now because the engine is released below, while jumpToAppStore() needs the
        // address only when the player taps.
        storePageUrl_ = updateEngine_->getAppStoreURL();
        enforceUpdateFromDownload();
    } else if (statusLabel_) {
        statusLabel_->setString(kErrorTextPrefix + std::to_string(errorCode) + "]");
    }
    safeRelease(updateEngine_);
    // Last on purpose: this may drop the final reference and destroy the scene, so no member may
    // be touched after it.
    release();
}

void DynamicUpdatingScene::enforceUpdateFromDownload() {
    const Size win = Director::getInstance()->getWinSize();
    if (statusLabel_) statusLabel_->setString(kForcedUpdateText);
    MenuItemSprite* button = MenuItemSprite::create(Sprite::create("btn_update_normal.png"),
                                                    Sprite::create("btn_update_pressed.png"));
    if (!button->getNormalImage()) button->setContentSize(Size(200, 60));  // still tappable without art
    button->setPosition(Point(win.width / 2, kButtonY));
    // The text asks for a tap on the button below it: it rises above the button rather than
    // the button above it, taking the hidden bar's place.
    const float buttonTop = kButtonY + button->getContentSize().height / 2;
    // With the 200 x 60 fallback, buttonTop is 30 + 30 = 60. The text's box begins at 60 - 50 =
    // 10, below 66, so its centre moves up to 60 + 6 + 50 = 116.
    if (statusLabel_ && statusLabel_->getPositionY() - kLabelHeight / 2 < buttonTop + kGap)
        statusLabel_->setPosition(Point(win.width / 2, buttonTop + kGap + kLabelHeight / 2));
    button->setTarget(this, [this](Ref* sender) { jumpToAppStore(sender); });
    Array* items = Array::create();
    items->addObject(button);
    Menu* menu = Menu::createWithArray(items);
    // Puts the menu's origin in the scene's lower left corner, so the button's position above can
    // be given in screen coordinates.
    menu->ignoreAnchorPointForPosition(false);
    menu->setAnchorPoint(Point(0, 0));
    menu->setPosition(Point(0, 0));
    addChild(menu);
}

void DynamicUpdatingScene::jumpToAppStore(Ref*) { OstrelGamesKitUtil::openURL(storePageUrl_.c_str()); }

bool DynamicUpdatingScene::isLastExeOutFile(const std::string& name) const {
    for (const std::string& s : scriptList_)
        if (s == name) return true;
    return false;
}

void DynamicUpdatingScene::excuteDyanmaicLuaCode(const std::string& name) {
    Utilities::getSingleton()->executeLua((contentPath_ + "/" + name).c_str());
}

// Two passes: first every other .out file in the order the folder listing gives, then the fixed
// list in its own order. With "lobby.out" and "game.out" in the folder, the first pass runs only
// "lobby.out". If the listing fails, just the first pass is dropped.
void DynamicUpdatingScene::excuteDyanmaicLuaCode() {
    std::vector<std::string> names;
    if (FileMan::sharedFileMan()->getFileNamesInPath(contentPath_.c_str(), names) == 0) {
        for (const std::string& name : names)
            if (extensionOf(name) == "out" && !isLastExeOutFile(name)) excuteDyanmaicLuaCode(name);
    }
    // Run without looking whether the listing had them, so each name is handed to executeLua()
    // even when its file is absent.
    for (const std::string& name : scriptList_) excuteDyanmaicLuaCode(name);
}
