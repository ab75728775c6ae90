#pragma once
// Sound played by the Java part, as a phone plays it: every sound engine call goes to the
// static methods of com.brevo.tarnwick.TarnwickSound.
#include <jni.h>

#include "engine/platform/SoundEngine.h"

namespace engine {

class JniSoundOutput : public SoundOutput {
public:
    // Looks the Java class up (on a thread whose class loader sees it); null when it is missing,
    // and sounds stay silent.
    static JniSoundOutput* create();
    ~JniSoundOutput() override;

    void perform(const SoundCall& call, const std::string& path) override;
    bool isMusicPlaying() override;

private:
    JniSoundOutput() = default;
    jclass class_ = nullptr;  // global reference
    jmethodID perform_ = nullptr;
    jmethodID playing_ = nullptr;
};

} // namespace engine
