/*
 * Scrolls a column of sprites by moving only the lowest one, the head, and stacking the others on
 * it. Each frame step() moves the head, restacks the column and calls update(), which recycles a
 * head that has left the bottom and decides the phase. The phases run spin, run-out, last round,
 * settle; wraps_ counts recycled sprites and drives the changes up to the landing. Sprites must be
 * added from the bottom up, since the first one is the head when the action starts.
 */
#include "reels/ReelRoller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/platform/MessageBox.h"
#include "engine/platform/SoundEngine.h"
#include "engine/scene/Sprite.h"
#include "engine/script/ScriptEngine.h"
#include "reels/SymbolSprite.h"

using engine::Point;

ReelRoller* ReelRoller::instantiate() {
    auto* roller = new ReelRoller();
    roller->autorelease();
    return roller;
}

ReelRoller::~ReelRoller() {
    unregisterScriptHandler();
    for (Symbol& s : symbols_) s.sprite->release();
}

// Null is refused here, which is why the rest of the class uses the sprites unchecked. The cast is
// done once, so no frame has to repeat it.
void ReelRoller::addSymbol(engine::Sprite* sprite) {
    if (!sprite) return;
    sprite->retain();
    symbols_.push_back(Symbol{sprite, dynamic_cast<SymbolSprite*>(sprite)});
}

// Requests outside the spin phase are dropped, so one that arrives during the run-out cannot carry
// over into a later run.
void ReelRoller::readyToStop() {
    if (phase_ == kPhaseSpin) stopRequested_ = true;
}

void ReelRoller::setStopSound(const char* file) {
    if (file) stopSound_ = file;
}

void ReelRoller::registerScriptHandler(int handler) {
    unregisterScriptHandler();
    scriptHandler_ = handler;
}

void ReelRoller::unregisterScriptHandler() {
    if (!scriptHandler_) return;
    if (engine::ScriptEngine* e = engine::ScriptEngineManager::getEngine()) e->removeScriptHandler(scriptHandler_);
    // Cleared even when no script engine exists, so the same handler is never removed twice.
    scriptHandler_ = 0;
}

void ReelRoller::startWithTarget(engine::Node* target) {
    // The stop request survives on purpose: a second run leaves the spin on its first round.
    head_ = 0;
    done_ = false;
    phase_ = kPhaseSpin;
    wraps_ = 0;
    engine::Action::startWithTarget(target);
}

void ReelRoller::restack(float x, float h) {
    const size_t n = symbols_.size();
    float y = symbols_[head_].sprite->getPositionY();
    for (size_t j = 1; j < n; ++j) {
        y += h;
        symbols_[(head_ + j) % n].sprite->setPosition(Point(x, y));
        // Read back from the sprite, so the next one stacks on the position it really holds.
        y = symbols_[(head_ + j) % n].sprite->getPositionY();
    }
}

// Recycles at most one sprite per call. With h = 100 and four sprites, a head at -52 has its top
// neighbour at 248, so it moves to 348 and the sprite at 48 becomes the head.
bool ReelRoller::wrap(float x, float h, bool switchPictures) {
    const size_t n = symbols_.size();
    Symbol& s = symbols_[head_];
    if (!(s.sprite->getPositionY() < -h / 2)) return false;
    const size_t last = (head_ + n - 1) % n;
    s.sprite->setPosition(Point(x, symbols_[last].sprite->getPositionY() + h));
    // The column shows n consecutive symbols, so the recycled sprite skips n places: with four
    // sprites, strip position 2 becomes 6.
    if (switchPictures && s.symbol) s.symbol->switchTexture(static_cast<int>(n));
    head_ = static_cast<uint32_t>((head_ + 1) % n);
    ++wraps_;
    return true;
}

void ReelRoller::step(float dt) {
    // After a stall the column moves less instead of jumping: at speed 1000 a frame of 0.1 s moves
    // it 30 points, not 100.
    if (dt > kMaxFrameTime) dt = kMaxFrameTime;
    if (symbols_.empty()) return;
    engine::Sprite* head = symbols_[head_].sprite;
    const float x = head->getPositionX();
    const float y = head->getPositionY();
    const float h = head->getContentSize().height;
    switch (phase_) {
    case kPhaseSpin:
    case kPhaseRunOut:
    case kPhaseLastRound:
        head->setPosition(Point(x, y - speed_ * dt));
        break;
    case kPhaseSettle:
        // A fifth of the remaining distance per frame, whatever dt is.
        head->setPosition(Point(x, y + (h / 2 - y) * 0.2f));
        break;
    default:
        return;
    }
    restack(x, h);
    update(dt);
}

void ReelRoller::update(float) {
    if (symbols_.empty()) return;
    const long long n = static_cast<long long>(symbols_.size());
    engine::Sprite* head = symbols_[head_].sprite;
    const float x = head->getPositionX();
    const float y = head->getPositionY();
    const float h = head->getContentSize().height;
    // Widened so the comparisons with the unsigned counter stay signed: a round count of 0 gives a
    // negative limit that is passed at once.
    const long long rounds = countOfRounds_;
    switch (phase_) {
    case kPhaseSpin:
        wrap(x, h, true);
        // Counted from the start of the action, so the spin only ends on a whole round.
        if (stopRequested_ && wraps_ % n == 0) {
            phase_ = kPhaseRunOut;
            wraps_ = 0;
        }
        break;
    case kPhaseRunOut:
        wrap(x, h, true);
        // The counter is not reset here, so both limits count from the start of the run-out. With
        // 3 rounds of 4 sprites the last round begins at 8 wraps and the landing is due at 12.
        if (wraps_ >= (rounds - 1) * n) phase_ = kPhaseLastRound;
        break;
    case kPhaseLastRound:
        // The last round shows the pictures already there; never land in a wrapping frame.
        if (wrap(x, h, false)) break;
        if (wraps_ >= rounds * n) land();
        break;
    case kPhaseSettle:
        // Settling shrinks the gap by a fifth per frame and would never quite close it, so the
        // last half point is snapped in finish().
        if (std::fabs(h / 2 - y) < 0.5f) finish(x, h);
        break;
    default:
        break;
    }
}

void ReelRoller::land() {
    const size_t n = symbols_.size();
    // Columns with fewer than three sprites fill only the rows they have; otherwise the modulo
    // would give one sprite two rows.
    const size_t rows = std::min<size_t>(3, n);
    for (size_t i = 0; i < rows; ++i)
        if (SymbolSprite* s = symbols_[(head_ + i) % n].symbol) s->switchToResultTexture(static_cast<int>(i));
    phase_ = kPhaseSettle;
    engine::SoundEngine* sound = engine::SoundEngine::getInstance();
    sound->playEffect(stopSound_);
    if (spinSoundId_ != kNoSpinSound) sound->stopEffect(spinSoundId_);
}

void ReelRoller::finish(float x, float h) {
    symbols_[head_].sprite->setPosition(Point(x, h / 2));
    restack(x, h);
    if (!engine::ScriptEngineManager::isLuaActive()) engine::reportAssert(__FILE__, "update", __LINE__);
    engine::ScriptEngine* e = engine::ScriptEngineManager::getEngine();
    // The handler may drop the last reference to this roller.
    engine::PinScope pin(this);
    if (e && scriptHandler_) {
        // Emptied first so that the tag is the handler's one argument. isDone() still answers
        // false while the handler runs.
        e->clearStack();
        e->pushInt(getTag());
        e->executeFunctionByHandler(scriptHandler_, 1);
    }
    done_ = true;
}
