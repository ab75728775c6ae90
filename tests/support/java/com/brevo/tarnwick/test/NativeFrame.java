package com.brevo.tarnwick.test;

/** Lets a C++ test run its code inside a real native method frame. */
public final class NativeFrame {
    private NativeFrame() {}

    static native void body();

    /** Loads the library for the app's class loader, as the app's own System.load would. */
    public static void load(String path) {
        System.load(path);
    }

    public static void enter() {
        body();
    }
}
