package com.brevo.tarnwick;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Properties;

/** The app's boolean preferences: a properties file in the writable folder, rewritten whole. */
final class DesktopPreferences {
    static final String FILE_NAME = "shared_prefs.properties";

    private DesktopPreferences() {}

    private static Path file() {
        return DesktopHost.writable.resolve(FILE_NAME);
    }

    private static synchronized Properties load() {
        Properties p = new Properties();
        Path f = file();
        if (Files.isRegularFile(f)) {
            try (InputStream in = Files.newInputStream(f)) {
                p.load(in);
            } catch (IOException | IllegalArgumentException e) {
                DesktopHost.info("preferences: cannot read " + f + ": " + e.getMessage());
            }
        }
        return p;
    }

    private static synchronized void store(Properties p) {
        try {
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            p.store(out, "tarnwick preferences");
            DesktopHost.writeAtomically(file(), out.toByteArray());
        } catch (IOException e) {
            DesktopHost.info("preferences: cannot write " + file() + ": " + e.getMessage());
        }
    }

    static synchronized boolean get(String key) {
        return Boolean.parseBoolean(load().getProperty(key, "false"));
    }

    static synchronized void set(String key, boolean value) {
        Properties p = load();
        p.setProperty(key, Boolean.toString(value));
        store(p);
    }

    static synchronized void remove(String key) {
        Properties p = load();
        if (p.remove(key) != null) store(p);
    }
}
