/*
 * Logs sound calls and keeps a small model of what is playing, so the state can be read back with
 * or without a device. The sound operations take lock_, update the flags or the list of looping
 * effects, and end in record(), which appends the call and passes it to output_ when one is set.
 * Plays and preloads look for the file first, before the lock is taken. Readers take the same lock
 * and return copies, so callers hold nothing that a later call can change.
 */
#include "engine/platform/SoundEngine.h"

#include <algorithm>
#include <cstring>

#include "engine/platform/FileUtils.h"
#include "engine/platform/ResourceWarning.h"

namespace engine {

namespace {
// When the log holds 4096 calls, record() drops the oldest 1024 at once and then adds the new one,
// leaving 3073. The costly shift of the vector so happens once in 1024 calls, not on each.
constexpr size_t kMaxCalls = 4096;

float clampVolume(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Nothing is played headless, but a file that would not play on a device is said once. An
// empty name is "no sound" (a reel without a stop sound plays "").
void checkSoundFile(const std::string& file) {
    if (!file.empty() && !FileUtils::getInstance()->isFileExist(file)) warnMissingResource("sound", file);
}
} // namespace

SoundEngine* SoundEngine::getInstance() {
    static SoundEngine* instance = new SoundEngine();
    return instance;
}

void SoundEngine::record(const char* op, const std::string& file, unsigned id, float value) {
    // The caller holds lock_. A whole session of spins must not grow memory without end.
    if (calls_.size() >= kMaxCalls) calls_.erase(calls_.begin(), calls_.begin() + kMaxCalls / 4);
    calls_.push_back(SoundCall{op, file, id, value});
    if (!output_) return;
    // A play or preload without a file (a reel with no stop sound set) has nothing to play.
    const bool wantsFile = std::strncmp(op, "play", 4) == 0 || std::strncmp(op, "preload", 7) == 0;
    if (wantsFile && file.empty()) return;
    // Scripts name sounds as they name pictures: found in the downloaded content first.
    const std::string path = file.empty() ? file : FileUtils::getInstance()->fullPathForFilename(file);
    // The reference into calls_ holds only during perform(): a later record() may move or erase
    // the entry.
    output_->perform(calls_.back(), path);
}

void SoundEngine::setOutput(SoundOutput* output) {
    std::lock_guard<std::mutex> g(lock_);
    // perform() runs under the same lock, so once this returns no call into the previous output is
    // still running.
    output_ = output;
}

void SoundEngine::preloadBackgroundMusic(const std::string& file) {
    checkSoundFile(file);
    std::lock_guard<std::mutex> g(lock_);
    record("preloadBackgroundMusic", file, 0);
}

void SoundEngine::playBackgroundMusic(const std::string& file, bool loop) {
    checkSoundFile(file);
    std::lock_guard<std::mutex> g(lock_);
    musicLoaded_ = true;
    musicPlaying_ = true;
    record("playBackgroundMusic", file, 0, loop ? 1.0f : 0.0f);
}

void SoundEngine::stopBackgroundMusic(bool releaseData) {
    std::lock_guard<std::mutex> g(lock_);
    musicPlaying_ = false;
    // Without releaseData the music stays loaded, so a later resume marks it as playing again.
    if (releaseData) musicLoaded_ = false;
    record("stopBackgroundMusic", "", 0, releaseData ? 1.0f : 0.0f);
}

void SoundEngine::pauseBackgroundMusic() {
    std::lock_guard<std::mutex> g(lock_);
    musicPlaying_ = false;
    record("pauseBackgroundMusic", "", 0);
}

void SoundEngine::resumeBackgroundMusic() {
    std::lock_guard<std::mutex> g(lock_);
    // Resuming before any play, or after a stop that released the data, leaves the flag false; the
    // call is still logged and forwarded.
    if (musicLoaded_) musicPlaying_ = true;
    record("resumeBackgroundMusic", "", 0);
}

void SoundEngine::rewindBackgroundMusic() {
    std::lock_guard<std::mutex> g(lock_);
    record("rewindBackgroundMusic", "", 0);
}

bool SoundEngine::isBackgroundMusicPlaying() const {
    std::lock_guard<std::mutex> g(lock_);
    // The flag alone decides when headless. With an output, a track that ended by itself reads as
    // not playing although musicPlaying_ is still true.
    return musicPlaying_ && (!output_ || output_->isMusicPlaying());
}

float SoundEngine::getBackgroundMusicVolume() const {
    std::lock_guard<std::mutex> g(lock_);
    return musicVolume_;
}

void SoundEngine::setBackgroundMusicVolume(float volume) {
    std::lock_guard<std::mutex> g(lock_);
    musicVolume_ = clampVolume(volume);
    record("setBackgroundMusicVolume", "", 0, musicVolume_);
}

float SoundEngine::getEffectsVolume() const {
    std::lock_guard<std::mutex> g(lock_);
    return effectsVolume_;
}

void SoundEngine::setEffectsVolume(float volume) {
    std::lock_guard<std::mutex> g(lock_);
    effectsVolume_ = clampVolume(volume);
    record("setEffectsVolume", "", 0, effectsVolume_);
}

unsigned SoundEngine::playEffect(const std::string& file, bool loop) {
    checkSoundFile(file);
    std::lock_guard<std::mutex> g(lock_);
    const unsigned id = nextId_;
    // After 0xFFFFFFFE is handed out the counter goes back to 1, which skips both kInvalidEffectId
    // and 0.
    nextId_ = (nextId_ >= kInvalidEffectId - 1) ? 1 : nextId_ + 1;
    if (loop) active_.push_back(id);
    record("playEffect", file, id, loop ? 1.0f : 0.0f);
    return id;
}

void SoundEngine::pauseEffect(unsigned id) {
    std::lock_guard<std::mutex> g(lock_);
    record("pauseEffect", "", id);
}

void SoundEngine::resumeEffect(unsigned id) {
    std::lock_guard<std::mutex> g(lock_);
    record("resumeEffect", "", id);
}

void SoundEngine::stopEffect(unsigned id) {
    std::lock_guard<std::mutex> g(lock_);
    // An id that is not in the list, such as a one-shot effect's, removes nothing, but the stop
    // still reaches the output.
    active_.erase(std::remove(active_.begin(), active_.end(), id), active_.end());
    record("stopEffect", "", id);
}

void SoundEngine::pauseAllEffects() {
    std::lock_guard<std::mutex> g(lock_);
    record("pauseAllEffects", "", 0);
}

void SoundEngine::resumeAllEffects() {
    std::lock_guard<std::mutex> g(lock_);
    record("resumeAllEffects", "", 0);
}

void SoundEngine::stopAllEffects() {
    std::lock_guard<std::mutex> g(lock_);
    active_.clear();
    record("stopAllEffects", "", 0);
}

void SoundEngine::preloadEffect(const std::string& file) {
    checkSoundFile(file);
    std::lock_guard<std::mutex> g(lock_);
    record("preloadEffect", file, 0);
}

void SoundEngine::unloadEffect(const std::string& file) {
    std::lock_guard<std::mutex> g(lock_);
    record("unloadEffect", file, 0);
}

void SoundEngine::end() {
    std::lock_guard<std::mutex> g(lock_);
    // Volumes, the id counter, the log and the output are left as they are.
    active_.clear();
    musicPlaying_ = false;
    musicLoaded_ = false;
    record("end", "", 0);
}

std::vector<SoundCall> SoundEngine::recordedCalls() const {
    std::lock_guard<std::mutex> g(lock_);
    return calls_;
}

void SoundEngine::clearRecordedCalls() {
    std::lock_guard<std::mutex> g(lock_);
    calls_.clear();
}

std::vector<unsigned> SoundEngine::activeEffects() const {
    std::lock_guard<std::mutex> g(lock_);
    return active_;
}

} // namespace engine
