package com.brevo.tarnwick;

import java.awt.Point;
import java.awt.event.KeyEvent;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * The player's side of the window, on the game thread: hands the window's mouse to the native
 * core as touches (WindowTouches), acts on the keys, and puts every new frame on screen.
 *
 * Keys: P background/foreground, G lost GL context, S screenshot, F5 reload, Esc quit.
 */
final class WindowControl {
    static final String KEYS_HELP =
        "Window keys (--show): P background/foreground (the frame dims and says Paused), G lost GL\n"
        + "context (renderer initialised again), S screenshot into the screenshot folder, F5 reload (the\n"
        + "player starts again with the same options), Esc or closing the window quits (exit code 0, 4\n"
        + "after a script error). Mouse: the left button is a finger; with Ctrl held at the press, a\n"
        + "second finger mirrored about the window's centre (pinch). Message boxes (\"Assert error\")\n"
        + "show over the frame for a few seconds.";

    /** What the loop should do after the window's events. */
    static final int GO_ON = -1;

    private final DesktopWindow window;
    private final int width, height;
    private final Path screenshotDir;
    private final FrameStats stats; // null without --stats
    private final int[] info = new int[7];
    private int shownFrame = 0;
    private boolean background = false;
    private boolean reloading = false;
    private long lastBox = 0; // the number of the newest message box shown
    private final WindowTouches touches;

    WindowControl(DesktopWindow window, int width, int height, Path screenshotDir, FrameStats stats) {
        this.window = window;
        this.width = width;
        this.height = height;
        this.screenshotDir = screenshotDir;
        this.stats = stats;
        this.touches = new WindowTouches(WindowTouches.NATIVE, width, height);
    }

    /** Runs the window's events; an exit code when the player should stop, else GO_ON. */
    int beforeFrame() {
        List<DesktopWindow.Event> touchRun = new ArrayList<>();
        for (DesktopWindow.Event e : window.takeEvents()) {
            if (e.kind != DesktopWindow.Event.Kind.KEY && e.kind != DesktopWindow.Event.Kind.CLOSE) {
                touchRun.add(e);
                continue;
            }
            flush(touchRun);
            if (e.kind == DesktopWindow.Event.Kind.CLOSE) return 0;
            int code = key(e.key);
            if (code != GO_ON) return code;
        }
        flush(touchRun);
        return GO_ON;
    }

    private void flush(List<DesktopWindow.Event> run) {
        if (run.isEmpty()) return;
        touches.apply(run, stats == null ? null : e -> stats.pressed(e.when, e.x, e.y, window.pixelAt(e.x, e.y)));
        window.setFingers(touches.fingers());
        run.clear();
    }

    private int key(int code) {
        switch (code) {
            case KeyEvent.VK_ESCAPE:
                return 0;
            case KeyEvent.VK_P:
                background = !background;
                if (background) TarnwickRenderer.nativeOnPause();
                else TarnwickRenderer.nativeOnResume();
                if (stats != null) stats.gap();
                window.setPaused(background);
                window.setTitleSuffix(background ? "(paused: P brings it back)" : "");
                DesktopHost.say(DesktopHost.INFO, (background ? "to the background" : "back in the foreground")
                                + " at frame " + shownFrame);
                return GO_ON;
            case KeyEvent.VK_G:
                DesktopHost.say(DesktopHost.INFO, "GL context lost at frame " + shownFrame + ", renderer initialised again");
                TarnwickPlayer.loseContext(width, height);
                return GO_ON;
            case KeyEvent.VK_S:
                screenshot();
                return GO_ON;
            case KeyEvent.VK_F5:
                return reload() ? 0 : GO_ON;
            default:
                return GO_ON;
        }
    }

    // The frame on screen, as the renderer wrote it, announced like the frame loop's shots.
    private void screenshot() {
        Path file = screenshotDir.resolve(String.format("frame-%06d.png", shownFrame));
        try {
            Files.createDirectories(screenshotDir);
        } catch (IOException e) {
            // reported by the failed save below
        }
        boolean ok = shownFrame > 0 && TarnwickRenderer.nativeSaveFrame(file.toString());
        System.out.println((ok ? "screenshot: " : "screenshot failed: ") + file);
        System.out.flush();
    }

    // The launcher starts the player again when it finds this file, with the window's place
    // in it so the new window opens where this one was.
    private boolean reload() {
        String mark = System.getProperty("tarnwick.relaunch", "");
        if (mark.isEmpty()) {
            DesktopHost.say(DesktopHost.ERROR, "F5 needs the tarnwick-player launcher, which starts the player again");
            return false;
        }
        Point at = window.location();
        String text = at == null ? "" : at.x + "," + at.y;
        try {
            Files.write(Path.of(mark), (text + "\n").getBytes(StandardCharsets.UTF_8));
        } catch (IOException e) {
            DesktopHost.say(DesktopHost.ERROR, "cannot reload: " + e);
            return false;
        }
        DesktopHost.say(DesktopHost.INFO, "reloading");
        reloading = true;
        return true;
    }

    /** True once F5 asked the launcher for a new player: this one's end is no failure. */
    boolean reloading() {
        return reloading;
    }

    /** The error screen is on: the title says what to do. */
    void scriptFailed() {
        window.setTitleSuffix("(script error: fix the script, save it, F5 reloads)");
    }

    /** After a native frame: shows it when the renderer drew a new one; true if it did. */
    boolean afterFrame() {
        ByteBuffer pixels = TarnwickRenderer.nativeFrame(info);
        if (pixels == null || info[2] == shownFrame) return false;
        shownFrame = info[2];
        String[] boxes = TarnwickRenderer.nativeMessageBoxes(lastBox);
        if (boxes != null) lastBox = window.addMessageBoxes(boxes, lastBox);
        window.show(pixels, info[0], info[1], info[3], info[4], info[5], info[6]);
        if (stats != null) stats.shown(window);
        return true;
    }

    void close() {
        window.close();
    }
}
