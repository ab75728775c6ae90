package com.brevo.tarnwick;

/**
 * A Java part that lacks every method the native core calls, except two that misbehave: one
 * throws and one returns null. The native callbacks stay, as the library registers against them.
 */
public final class JavaJniLibs {
    private JavaJniLibs() {}

    public static native void nativeCopyAssetResCompleted();

    public static int calls;

    public static void openURL(String url) {
        calls++;
        throw new IllegalStateException("escaped from openURL(" + url + ")");
    }

    public static String getUUID() {
        calls++;
        return null;
    }
}
