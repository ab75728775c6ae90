#pragma once
// The first scene: splash, status text and progress bar while the content is brought up to
// date; then the Lua globals and the downloaded scripts, or the store button, or the error.
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/Scene.h"

namespace engine {
class Dictionary;
class Label;
class Scale9Sprite;
} // namespace engine
class ContentUpdateMD5;
class UpdateProgressLines;

class DynamicUpdatingScene : public engine::Scene {
public:
    static DynamicUpdatingScene* create();
    ~DynamicUpdatingScene() override;

    void run();
    // Spelled so in the interface (and as its scheduled step's key): the spelling stays.
    void excuteUpdate(float dt);
    void updateStepNotificationObserver(engine::Ref* payload);
    void handleUpdateResult(engine::Dictionary* info);
    // The download phase's bytes: with a total, the bar's last quarter follows them.
    void handleUpdateBytes(engine::Dictionary* info);
    void handleUpdateResultAction(int errorCode);
    void enforceUpdateFromDownload();
    void jumpToAppStore(engine::Ref* sender);
    void excuteDyanmaicLuaCode();
    void excuteDyanmaicLuaCode(const std::string& name);
    bool isLastExeOutFile(const std::string& name) const;

    // For tests and the player's progress lines.
    engine::Label* getStatusLabel() const { return statusLabel_; }
    engine::Scale9Sprite* getProgressBar() const { return progressBar_; }
    engine::Scale9Sprite* getProgressFrame() const { return progressFrame_; }
    const std::string& getContentPath() const { return contentPath_; }
    ContentUpdateMD5* getUpdateEngine() const { return updateEngine_; }
    int getTotalFiles() const { return totalFiles_; }
    bool isBarByBytes() const { return barByBytes_; }
    // Final code of the last update shown by any scene, -1 while none has finished.
    static int lastResultCode();
    // The update's progress as lines on stdout ("update: ...", see UpdateProgressLines), for
    // the desktop player; also switched on by the environment variable
    // TARNWICK_UPDATE_PROGRESS=1. Decided when a scene runs.
    static void setPrintProgress(bool on);

private:
    DynamicUpdatingScene() = default;
    void setGlobals();

    engine::Label* statusLabel_ = nullptr;
    std::string contentPath_;
    ContentUpdateMD5* updateEngine_ = nullptr;
    std::string storePageUrl_;
    int totalFiles_ = 0;
    std::vector<std::string> scriptList_;
    engine::Scale9Sprite* progressFrame_ = nullptr;
    engine::Scale9Sprite* progressBar_ = nullptr;
    bool observing_ = false;
    bool barByBytes_ = false;  // a bytes total came: files no longer move the bar
    std::unique_ptr<UpdateProgressLines> lines_;
};
