package com.brevo.tarnwick;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ConcurrentLinkedQueue;

/**
 * What a phone's app would know about itself, for the desktop stand-in: its folders and device
 * facts, the queue of work handed to the engine's thread, and a record of what the native core
 * asked for (dialogs, URLs, reports), kept for tests and written to the log.
 */
public final class DesktopHost {
    private DesktopHost() {}

    // Device and app facts, pushed to the native core at start-up.
    public static volatile String bundleVersion = "1.0.0";
    public static volatile String bundleName = "tarnwick";
    public static volatile String appId = "com.brevo.tarnwick";
    public static volatile String uuid = "";
    public static volatile String mac = "02:00:00:00:00:00";
    public static volatile String deviceType = "desktop";
    public static volatile String detailDeviceType = System.getProperty("os.name", "") + " " + System.getProperty("os.arch", "");
    public static volatile String deviceVersion = System.getProperty("os.version", "");
    public static volatile String sdkVersion = String.valueOf(Runtime.version().feature());
    public static volatile String appVersion = "";  // empty: same as the bundle version
    public static volatile String fValue = "0";
    public static volatile int iapType = 1;           // Google Play: the channel the update addresses need
    public static volatile int versionCode = 1;

    /** The engine's writable folder; the preferences and the store's purchase log live there too. */
    public static volatile Path writable;
    /** The packaged assets that copyAssetRes copies; null when the app ships none. */
    public static volatile Path assets;
    /** The store file (JSON); null for the built-in sample products. */
    public static volatile Path storeFile;

    public static String effectiveAppVersion() {
        String v = appVersion;
        return v == null || v.isEmpty() ? bundleVersion : v;
    }

    /** The content folder of the content update: writable + "Application Support/" + bundle name. */
    public static Path contentFolder() {
        return writable.resolve("Application Support").resolve(bundleName);
    }

    // ---- the engine's thread -------------------------------------------------------------

    private static final ConcurrentLinkedQueue<Runnable> pending = new ConcurrentLinkedQueue<>();

    /** Hands work to the engine's thread: it runs before the next frame, in order. */
    public static void post(Runnable r) {
        pending.add(r);
    }

    /** Runs the work handed over so far (and nothing posted while it runs). Engine thread only. */
    public static int runPending() {
        int n = pending.size();
        for (int k = 0; k < n; k++) {
            Runnable r = pending.poll();
            if (r == null) break;
            r.run();
        }
        return n;
    }

    public static int pendingCount() {
        return pending.size();
    }

    // ---- log and records -----------------------------------------------------------------

    private static final List<String> records = new ArrayList<>();
    /** False keeps the log lines off stderr (they are still recorded). */
    public static volatile boolean echo = true;

    /** What reaches stderr: with DEBUG every record of a call, with INFO what a person reads, with ERROR failures. */
    static final int DEBUG = 0, INFO = 1, ERROR = 2;
    static volatile int level = DEBUG;

    /** A record of what the native core asked for; on stderr with --verbose, as the native log's debug lines. */
    public static void log(String what) {
        record(DEBUG, what);
    }

    /** A record a person running the player reads (a sound device, a file that cannot be used). */
    public static void info(String what) {
        record(INFO, what);
    }

    private static void record(int lvl, String what) {
        synchronized (records) {
            records.add(what);
        }
        if (echo && lvl >= level) System.err.println("I/JavaJniLibs: " + what);
    }

    /** One of the player's own lines ("tarnwick-player: ..."), on stderr at this level. */
    static void say(int lvl, String what) {
        if (lvl >= level) System.err.println("tarnwick-player: " + what);
    }

    /** Returns and forgets what was logged so far. */
    public static String[] takeRecords() {
        synchronized (records) {
            String[] out = records.toArray(new String[0]);
            records.clear();
            return out;
        }
    }

    // ---- files ---------------------------------------------------------------------------

    /** Replaces a file whole: temporary file in the same folder, then an atomic rename. */
    static void writeAtomically(Path target, byte[] data) throws IOException {
        Path dir = target.toAbsolutePath().getParent();
        Files.createDirectories(dir);
        Path tmp = Files.createTempFile(dir, "." + target.getFileName(), ".tmp");
        try {
            Files.write(tmp, data);
            Files.move(tmp, target, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
        } finally {
            Files.deleteIfExists(tmp);
        }
    }

    static Path path(String s) {
        return s == null || s.isEmpty() ? null : Paths.get(s).toAbsolutePath().normalize();
    }
}
