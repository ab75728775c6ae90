#pragma once
// Sound effects and background music. Every call is recorded (the newest few thousand) and the
// playing state is tracked, so tests can check what would have been heard. What is heard comes
// from a SoundOutput the platform installs (the Java part, as on a phone); headless runs have
// none and play nothing.
#include <mutex>
#include <string>
#include <vector>

namespace engine {

struct SoundCall {
    std::string operation;  // the member's name, e.g. "playEffect"
    std::string file;       // empty when the call names none
    unsigned id = 0;        // effect id, 0 when the call has none
    float value = 0.0f;     // volume for the volume setters, 1 for a looping play
};

// The platform's player. It gets each call as recorded, with the file resolved to a full path
// (empty when the call names none). Called on the thread that makes the call, under the sound
// engine's lock: it must not call back into SoundEngine.
class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    virtual void perform(const SoundCall& call, const std::string& path) = 0;
    // False once the music has ended by itself (a track played without loop).
    virtual bool isMusicPlaying() = 0;
};

class SoundEngine {
public:
    // Never returned by playEffect: callers keep it as "no effect".
    static constexpr unsigned kInvalidEffectId = 0xFFFFFFFFu;

    static SoundEngine* getInstance();

    void preloadBackgroundMusic(const std::string& file);
    void playBackgroundMusic(const std::string& file, bool loop = false);
    void stopBackgroundMusic(bool releaseData = false);
    void pauseBackgroundMusic();
    void resumeBackgroundMusic();
    void rewindBackgroundMusic();
    bool willPlayBackgroundMusic() const { return true; }
    bool isBackgroundMusicPlaying() const;
    float getBackgroundMusicVolume() const;
    void setBackgroundMusicVolume(float volume);

    float getEffectsVolume() const;
    void setEffectsVolume(float volume);
    // Ids start at 1 and increase; 0 and kInvalidEffectId are never handed out.
    unsigned playEffect(const std::string& file, bool loop = false);
    void pauseEffect(unsigned id);
    void resumeEffect(unsigned id);
    void stopEffect(unsigned id);
    void pauseAllEffects();
    void resumeAllEffects();
    void stopAllEffects();
    void preloadEffect(const std::string& file);
    void unloadEffect(const std::string& file);

    // Stops everything and forgets the state (the app calls it once, when it ends).
    void end();

    // Not owned; null goes back to playing nothing. Kept across end().
    void setOutput(SoundOutput* output);

    std::vector<SoundCall> recordedCalls() const;
    void clearRecordedCalls();
    // Looping effects not stopped since; a one-shot effect ends at once, as nothing plays.
    std::vector<unsigned> activeEffects() const;

private:
    SoundEngine() = default;
    // Records the call and hands it to the output.
    void record(const char* op, const std::string& file, unsigned id, float value = 0.0f);

    mutable std::mutex lock_;
    std::vector<SoundCall> calls_;
    std::vector<unsigned> active_;
    unsigned nextId_ = 1;
    bool musicLoaded_ = false;
    bool musicPlaying_ = false;
    float musicVolume_ = 1.0f;
    float effectsVolume_ = 1.0f;
    SoundOutput* output_ = nullptr;
};

} // namespace engine
