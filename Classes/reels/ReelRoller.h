#pragma once
// The engine action that spins one reel: it scrolls the reel's four symbol sprites down,
// recycles the lowest one to the top with the next symbols of the strip, and after the stop
// request runs out its rounds, lands on the result rows, eases into place and tells the
// script handler the action's tag.
//
// It never moves the node it runs on.
// Ownership: the symbol sprites are retained (a script may remove one from the reel while it
// spins); the target is the action's (retained while it runs).
#include <cstdint>
#include <string>
#include <vector>

#include "engine/actions/Action.h"

namespace engine {
class Sprite;
}
class SymbolSprite;

class ReelRoller : public engine::Action {
public:
    enum Phase : uint32_t { kPhaseSpin = 0, kPhaseRunOut = 1, kPhaseSettle = 2, kPhaseLastRound = 3 };
    // No spin sound to stop at the landing.
    static constexpr uint32_t kNoSpinSound = 0xFFFFFFFFu;
    // Longest frame the column moves for, in seconds.
    static constexpr float kMaxFrameTime = 0.03f;

    static ReelRoller* instantiate();
    ~ReelRoller() override;

    void addSymbol(engine::Sprite* sprite);
    void setSpeed(float pointsPerSecond) { speed_ = pointsPerSecond; }
    void setCountOfRounds(int rounds) { countOfRounds_ = rounds; }
    void readyToStop();
    void setSpinSound(unsigned effectId) { spinSoundId_ = effectId; }
    void setStopSound(const char* file);
    void registerScriptHandler(int handler);
    void unregisterScriptHandler();

    void startWithTarget(engine::Node* target) override;
    bool isDone() const override { return done_; }
    void step(float dt) override;
    // Progress handler: wrapping, phase changes, the landing and the snap.
    void update(float dt) override;

    uint32_t getPhase() const { return phase_; }
    uint32_t getHeadIndex() const { return head_; }
    uint32_t getWrapCounter() const { return wraps_; }
    int getCountOfRounds() const { return countOfRounds_; }
    bool isStopRequested() const { return stopRequested_; }
    float getSpeed() const { return speed_; }
    int getScriptHandler() const { return scriptHandler_; }
    uint32_t getSpinSound() const { return spinSoundId_; }
    const std::string& getStopSound() const { return stopSound_; }
    size_t getSymbolCount() const { return symbols_.size(); }

protected:
    ReelRoller() = default;

private:
    struct Symbol {
        engine::Sprite* sprite;
        SymbolSprite* symbol; // null when the sprite is no symbol sprite: it moves, never switches
    };
    // Places every sprite above the head, contiguous, at the head's x.
    void restack(float x, float h);
    bool wrap(float x, float h, bool switchPictures);
    void land();
    void finish(float x, float h);

    uint32_t phase_ = kPhaseSpin;
    uint32_t head_ = 0;
    uint32_t wraps_ = 0;
    int countOfRounds_ = 1;
    bool stopRequested_ = false;
    bool done_ = false;
    float speed_ = 0.0f;
    int scriptHandler_ = 0;
    std::vector<Symbol> symbols_;
    uint32_t spinSoundId_ = 0;
    std::string stopSound_;
};
