package com.brevo.tarnwick.test;

import com.brevo.tarnwick.DesktopHost;
import java.nio.file.Paths;

/** Set-up and inspection of the desktop Java part for the C++ tests. */
public final class JniTestSupport {
    private JniTestSupport() {}

    public static void configure(String writable, String assets, String store) {
        DesktopHost.writable = Paths.get(writable);
        DesktopHost.assets = assets.isEmpty() ? null : Paths.get(assets);
        DesktopHost.storeFile = store.isEmpty() ? null : Paths.get(store);
    }

    public static void setEcho(boolean on) {
        DesktopHost.echo = on;
    }

    public static int runPending() {
        return DesktopHost.runPending();
    }

    public static String takeRecords() {
        return String.join("\n", DesktopHost.takeRecords());
    }

    public static String makeString(int codePoint) {
        return new String(Character.toChars(codePoint));
    }
}
