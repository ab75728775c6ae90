package com.brevo.tarnwick;

/**
 * The Java part's sound, as the native sound engine reaches it: every call of the engine's
 * sound interface arrives in {@link #perform} with its operation's name, the file as a full
 * path, the effect id and the call's value (volume, or 1 for looping). Called on the game
 * thread; nothing here blocks it, and no exception escapes into native code.
 */
public final class TarnwickSound {
    private TarnwickSound() {}

    private static SoundMixer mixer;

    private static synchronized SoundMixer mixer() {
        if (mixer == null) {
            mixer = new SoundMixer();
            mixer.start();
        }
        return mixer;
    }

    public static void perform(String op, String path, int id, float value) {
        try {
            apply(mixer(), op == null ? "" : op, path == null ? "" : path, id, value);
        } catch (RuntimeException e) {
            DesktopHost.info("sound: " + op + " failed: " + e);
        }
    }

    static void apply(SoundMixer m, String op, String path, int id, float value) {
        switch (op) {
            case "preloadBackgroundMusic":
            case "preloadEffect": m.preload(path); break;
            case "unloadEffect": m.unload(path); break;
            case "playBackgroundMusic": m.playMusic(path, value != 0); break;
            case "stopBackgroundMusic": m.stopMusic(value != 0); break;
            case "pauseBackgroundMusic": m.pauseMusic(); break;
            case "resumeBackgroundMusic": m.resumeMusic(); break;
            case "rewindBackgroundMusic": m.rewindMusic(); break;
            case "setBackgroundMusicVolume": m.setMusicVolume(value); break;
            case "playEffect": m.playEffect(id, path, value != 0); break;
            case "pauseEffect": m.pauseEffect(id); break;
            case "resumeEffect": m.resumeEffect(id); break;
            case "stopEffect": m.stopEffect(id); break;
            case "pauseAllEffects": m.pauseAllEffects(); break;
            case "resumeAllEffects": m.resumeAllEffects(); break;
            case "stopAllEffects": m.stopAllEffects(); break;
            case "setEffectsVolume": m.setEffectsVolume(value); break;
            case "end": m.end(); break;
            default: DesktopHost.info("sound: unknown call " + op);
        }
    }

    public static boolean isMusicPlaying() {
        try {
            return mixer().isMusicPlaying();
        } catch (RuntimeException e) {
            return false;
        }
    }
}
