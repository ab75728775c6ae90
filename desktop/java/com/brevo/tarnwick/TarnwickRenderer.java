package com.brevo.tarnwick;

/**
 * The native entry points that drive the engine, as a phone's GL surface and activity call them:
 * the folders and host settings before start, renderer initialisation (first time: the app starts;
 * later: the GL context was re-created), one frame, touches, pause and resume. All on the thread
 * that runs the frames.
 */
public final class TarnwickRenderer {
    private TarnwickRenderer() {}

    /** Where the app's packaged files are read and where it may write; before nativeInit. */
    public static native void nativeSetPaths(String packagePath, String writablePath);
    /** A deployment setting the host overrides (for example "update_server"); before nativeInit. */
    public static native void nativeSetHostSetting(String key, String value);
    /** Frames advance by this many seconds each; 0 or less: by the real clock. */
    public static native void nativeSetFixedDeltaTime(double seconds);

    public static native void nativeInit(int width, int height);
    public static native void nativeRender();

    /** Positions in window pixels, origin top-left. */
    public static native void nativeTouchesBegin(int id, float x, float y);
    public static native void nativeTouchesEnd(int id, float x, float y);
    public static native void nativeTouchesMove(int[] ids, float[] xs, float[] ys);
    public static native void nativeTouchesCancel(int[] ids, float[] xs, float[] ys);

    /**
     * Desktop only, where the Java part shows the renderer's frames: the last frame
     * drawn, RGBA bytes with rows from the top, over the renderer's own memory and valid until
     * the next nativeRender. `info` (7 ints) gets its width, height and number, and where it
     * lies in the window: x, y from the top-left, width, height. Null before the first frame.
     */
    public static native java.nio.ByteBuffer nativeFrame(int[] info);
    /** Desktop only: the last frame as PNG, written by the renderer. */
    public static native boolean nativeSaveFrame(String path);

    /**
     * Desktop only, with --renderer gles: a GL context of the host's own with no display, current
     * on this thread, as a phone's GL view makes one before nativeInit. False when EGL cannot.
     */
    public static native boolean nativeMakeContext(int width, int height);
    /** Desktop only: the host's GL context goes away, every GL name with it. */
    public static native void nativeDestroyContext();

    public static native void nativeOnPause();
    public static native void nativeOnResume();

    /** The final code of the content update: 0 success, above 0 failed, -1 not finished yet. */
    public static native int nativeLastUpdateCode();

    /**
     * Desktop only, with the host setting script_errors=stop: 0 while the scripts run; once the
     * error screen is drawn, 1 for a script file that failed at its top level, 2 for a callback
     * that kept failing.
     */
    public static native int nativeScriptFailure();
    /** The failure as the error screen tells it, a line an element; null when there is none. */
    public static native String[] nativeScriptFailureReport();
    /**
     * The message boxes after the one numbered `after`, five texts each: title, text, detail,
     * the script line that was running, the box's number. Null when there is none.
     */
    public static native String[] nativeMessageBoxes(long after);
}
