package com.brevo.tarnwick;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.Reader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.UUID;

/**
 * The desktop player: starts the native core exactly as a phone does (library load, start-up
 * pushes, renderer initialisation) and runs the frame loop on this thread.
 */
public final class TarnwickPlayer {
    private TarnwickPlayer() {}

    // Option name -> help text; every option also works as a config-file key without the dashes.
    private static final String[][] OPTIONS = {
        {"writable", "DIR", "the engine's writable folder (default $TARNWICK_HOME, else ~/.local/share/tarnwick)"},
        {"assets", "DIR", "the packaged assets that copyAssetRes copies (and the package folder for resources)"},
        {"window", "WxH", "window size in pixels (default 960x640)"},
        {"fast", null, "fixed dt, as fast as possible (default: real time)"},
        {"dt", "SECONDS", "seconds per frame (default 1/60)"},
        {"frames", "N", "stop after N frames (default: no limit)"},
        {"input", "FILE", "commands to run, '-' for standard input; the player stops when they end"},
        {"bundle-version", "V", "bundle version pushed at start-up (default 1.0.0)"},
        {"bundle-name", "NAME", "bundle name, names the content folder (default tarnwick)"},
        {"iap-type", "N", "purchase channel: 0 iOS, 1 Google Play, 2 Amazon (default 1)"},
        {"app-id", "ID", "app id (default com.brevo.tarnwick)"},
        {"app-version", "V", "app version (default: the bundle version)"},
        {"version-code", "N", "app version code (default 1)"},
        {"uuid", "ID", "device UUID (default: made once and kept in the writable folder)"},
        {"mac", "ADDR", "MAC address (default 02:00:00:00:00:00)"},
        {"device-type", "TEXT", "device type (default desktop)"},
        {"detail-device-type", "TEXT", "detailed device type (default: OS name and architecture)"},
        {"device-version", "TEXT", "device OS version (default: the OS version)"},
        {"sdk-version", "TEXT", "SDK version (default: the Java version)"},
        {"f-value", "TEXT", "F value (default 0)"},
        {"store", "FILE", "store file (JSON) with the products (default: three sample products)"},
        {"update-server", "URL", "update server address"},
        {"set", "KEY=VALUE", "a deployment setting: update_server, store_page_url, game_domain, platform_id, app_store_id,"
            + " max_file_size, manifest_public_key, ca_file, pinned_public_key, picture_budget, lua_memory_limit"},
        {"renderer", "NAME", "software (default) or gles: OpenGL ES 2.0 in a context of the player's own with no"
            + " display, read back for the window and the screenshots, as a phone would draw"},
        {"screenshot-dir", "DIR", "draw every frame and write screenshots into DIR"},
        {"screenshot-every", "N", "a screenshot every N frames (needs --screenshot-dir)"},
        {"screenshot-at", "N,M,...", "screenshots at these frames (needs --screenshot-dir)"},
        {"show", null, "open a window of the --window size showing every frame, with sound (keys below)"},
        {"mute", null, "with --show: no sound (the calls are still recorded)"},
        {"stats", null, "print frame pacing, frame times, CPU and input latency every 600 frames and at the end"},
        {"keep-going", null, "a script error does not stop the game (no error screen, exit code as without it)"},
        {"verbose", null, "print every diagnostic line too (the bridge's, the store kit's, each Java call)"},
        {"quiet", null, "print only errors (and the scripts' own output)"},
        {"config", "FILE", "read options from FILE: 'key = value' lines, keys as the options above"},
        {"version", null, "the player's version"},
        {"help", null, "this list (also -h)"},
    };

    static final String VERSION = "1.0.0";
    /** The exit code of a run that a script error stopped. */
    static final int EXIT_SCRIPT_ERROR = 4;

    // The native core's deployment settings, also accepted as they are in a config file.
    private static final List<String> DEPLOYMENT_KEYS =
        List.of("update_server", "store_page_url", "game_domain", "platform_id", "app_store_id", "max_file_size",
                "manifest_public_key", "ca_file", "pinned_public_key", "picture_budget", "lua_memory_limit");

    private static final Map<String, String> opts = new LinkedHashMap<>();
    private static final Map<String, String> hostSettings = new LinkedHashMap<>();

    public static void main(String[] args) {
        if (System.getProperty("tarnwick.cds.training") != null) {
            train(args);
            return;
        }
        int code;
        try {
            code = run(args);
        } catch (UsageError e) {
            System.err.println("tarnwick-player: " + e.getMessage() + " (try --help)");
            code = 2;
        } catch (WindowError e) {
            System.err.println("tarnwick-player: " + e.getMessage());
            code = 1;
        }
        System.out.flush();
        System.err.flush();
        System.exit(code);
    }

    // The build's class data sharing archive is made from the classes this loads: the player's
    // way to its first frame, without the native library (there is none to call at build time).
    private static void train(String[] args) {
        try {
            configure(args);
            Files.createDirectories(DesktopHost.writable);
            keptUuid(DesktopHost.writable);
            new Pacer(1.0 / 60).next();
            Command.parse("wait 1", 1);
            BufferedReader r = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
            r.ready();
        } catch (IOException | RuntimeException e) {
            System.err.println("tarnwick-player: class list run: " + e);
        }
        for (Class<?> c : new Class<?>[] {TarnwickRenderer.class, JavaJniLibs.class}) c.getName();
    }

    static final class UsageError extends RuntimeException {
        private static final long serialVersionUID = 1L;

        UsageError(String m) {
            super(m);
        }
    }

    private static String[] option(String name) {
        for (String[] o : OPTIONS)
            if (o[0].equals(name)) return o;
        return null;
    }

    private static void put(String name, String value, String where) {
        String[] o = option(name);
        if (o == null) throw new UsageError("unknown option " + where + name);
        if (name.equals("set")) {
            int eq = value.indexOf('=');
            if (eq <= 0) throw new UsageError("--set wants KEY=VALUE, got " + value);
            String key = value.substring(0, eq).trim();
            setting(key, value.substring(eq + 1).trim(), (where.equals("--") ? "" : where) + "--set " + key);
        } else {
            opts.put(name, value);
        }
    }

    private static void setting(String key, String value, String what) {
        if (!DEPLOYMENT_KEYS.contains(key))
            throw new UsageError("unknown setting " + what + " (known: " + String.join(", ", DEPLOYMENT_KEYS) + ")");
        String wrong = checkSetting(key, value);
        if (wrong != null) throw new UsageError(what + ": " + wrong);
        hostSettings.put(key, value);
    }

    // The values the native core would only find wrong at the update, found wrong here: the
    // same rules as its config file's. Null when the value will do.
    static String checkSetting(String key, String value) {
        switch (key) {
            case "manifest_public_key":
                return value.trim().matches("[0-9A-Fa-f]{64}") ? null
                    : "a public key is 64 hex digits (the .pub file tarnwick-publish --keygen writes), got '" + value + "'";
            case "max_file_size":
            case "picture_budget":
            case "lua_memory_limit":
                return isByteCount(value) ? null : "a positive number of bytes (K, M or G may follow), got '" + value + "'";
            default:
                return null;
        }
    }

    // N, NK, NM or NG (powers of 1024), above 0 and within a signed 64-bit count.
    private static boolean isByteCount(String v) {
        if (!v.matches("[0-9]{1,19}[KkMmGg]?")) return false;
        char unit = Character.toUpperCase(v.charAt(v.length() - 1));
        int shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : 0;
        try {
            long n = Long.parseLong(shift == 0 ? v : v.substring(0, v.length() - 1));
            return n > 0 && n <= Long.MAX_VALUE >> shift;
        } catch (NumberFormatException e) {
            return false;
        }
    }

    private static void parseArgs(String[] args, boolean configOnly) {
        for (int k = 0; k < args.length; k++) {
            String a = args[k].equals("-h") ? "--help" : args[k];
            // "--" ends the options, as with every tool; the player takes no arguments after it.
            if (a.equals("--")) {
                if (k + 1 < args.length) throw new UsageError("unexpected argument " + args[k + 1]);
                break;
            }
            if (!a.startsWith("--")) throw new UsageError("unexpected argument " + a);
            String name = a.substring(2);
            String value = null;
            int eq = name.indexOf('=');
            if (eq >= 0) {
                value = name.substring(eq + 1);
                name = name.substring(0, eq);
            }
            String[] o = option(name);
            if (o == null) throw new UsageError("unknown option --" + name);
            if (o[1] == null) {
                value = value == null ? "true" : value;
            } else if (value == null) {
                if (k + 1 >= args.length) throw new UsageError("--" + name + " needs " + o[1]);
                value = args[++k];
            }
            if (configOnly == name.equals("config")) put(name, value, "--");
        }
    }

    private static void readConfig(Path file) {
        Properties p = new Properties();
        try (Reader r = Files.newBufferedReader(file, StandardCharsets.UTF_8)) {
            p.load(r);
        } catch (IOException | IllegalArgumentException e) {
            throw new UsageError("cannot read config " + file + ": " + e.getMessage());
        }
        for (String key : p.stringPropertyNames()) {
            String value = p.getProperty(key).trim();
            if (key.startsWith("set.")) setting(key.substring(4), value, "in " + file + ": " + key);
            else if (DEPLOYMENT_KEYS.contains(key)) setting(key, value, "in " + file + ": " + key);
            else put(key, value, "in " + file + ": ");
        }
    }

    private static void usage() {
        System.out.println("usage: tarnwick-player [options]");
        System.out.println("Runs the app through the same entry points as a phone. Options:");
        for (String[] o : OPTIONS) {
            String left = "  --" + o[0] + (o[1] == null ? "" : " " + o[1]);
            StringBuilder b = new StringBuilder(left);
            while (b.length() < 30) b.append(' ');
            String help = o[2];
            String assets = System.getProperty("tarnwick.assets.default");
            if (o[0].equals("assets") && assets != null && !assets.isEmpty()) help += " (default " + assets + ")";
            System.out.println(b + " " + help);
        }
        System.out.println("Input commands, one a line: 'wait N' (run N frames), 'touch began|moved|ended|cancelled ID X Y',");
        System.out.println("'pause', 'resume', 'reinit' (GL context lost, renderer initialised again), 'quit [CODE]'; '#' starts a comment.");
        System.out.println(WindowControl.KEYS_HELP);
        System.out.println("The exit code is the one a script passes to os.exit (or 'quit CODE'), else 4 when a script");
        System.out.println("error stopped the game (a script that failed at its top level, or a callback that failed on");
        System.out.println("10 calls in a row; not with --keep-going), else 3 when the content update failed, else 0;");
        System.out.println("2 for a bad option, 1 when --show cannot open a window.");
    }

    private static int intOpt(String name, int def) {
        String v = opts.get(name);
        if (v == null) return def;
        try {
            return Integer.parseInt(v.trim());
        } catch (NumberFormatException e) {
            throw new UsageError("--" + name + " wants an integer, got " + v);
        }
    }

    private static boolean boolOpt(String name) {
        String v = opts.get(name);
        return v != null && !v.equalsIgnoreCase("false") && !v.equals("0");
    }

    private static Path defaultWritable() {
        String home = System.getenv("TARNWICK_HOME");
        if (home != null && !home.isEmpty()) return Paths.get(home);
        String xdg = System.getenv("XDG_DATA_HOME");
        if (xdg != null && !xdg.isEmpty()) return Paths.get(xdg, "tarnwick");
        return Paths.get(System.getProperty("user.home"), ".local", "share", "tarnwick");
    }

    // A device keeps its UUID across runs; so does a writable folder.
    private static String keptUuid(Path writable) throws IOException {
        Path f = writable.resolve("desktop_uuid");
        if (Files.isRegularFile(f)) {
            String s = new String(Files.readAllBytes(f), StandardCharsets.UTF_8).trim();
            if (!s.isEmpty()) return s;
        }
        String id = UUID.randomUUID().toString();
        DesktopHost.writeAtomically(f, (id + "\n").getBytes(StandardCharsets.UTF_8));
        return id;
    }

    static void configure(String[] args) {
        hostSettings.put("update_progress", "1"); // the player shows the update's progress
        parseArgs(args, true);
        if (opts.containsKey("config")) readConfig(Paths.get(opts.remove("config")));
        parseArgs(args, false);

        Path writable = DesktopHost.path(opts.get("writable"));
        DesktopHost.writable = writable != null ? writable : defaultWritable().toAbsolutePath().normalize();
        String assets = opts.get("assets");
        if (assets == null) assets = System.getProperty("tarnwick.assets.default");
        DesktopHost.assets = DesktopHost.path(assets);
        DesktopHost.storeFile = DesktopHost.path(opts.get("store"));
        if (opts.containsKey("bundle-version")) DesktopHost.bundleVersion = opts.get("bundle-version");
        if (opts.containsKey("bundle-name")) DesktopHost.bundleName = opts.get("bundle-name");
        if (opts.containsKey("app-id")) DesktopHost.appId = opts.get("app-id");
        if (opts.containsKey("app-version")) DesktopHost.appVersion = opts.get("app-version");
        if (opts.containsKey("mac")) DesktopHost.mac = opts.get("mac");
        if (opts.containsKey("device-type")) DesktopHost.deviceType = opts.get("device-type");
        if (opts.containsKey("detail-device-type")) DesktopHost.detailDeviceType = opts.get("detail-device-type");
        if (opts.containsKey("device-version")) DesktopHost.deviceVersion = opts.get("device-version");
        if (opts.containsKey("sdk-version")) DesktopHost.sdkVersion = opts.get("sdk-version");
        if (opts.containsKey("f-value")) DesktopHost.fValue = opts.get("f-value");
        DesktopHost.iapType = intOpt("iap-type", DesktopHost.iapType);
        if (DesktopHost.iapType < 0 || DesktopHost.iapType > 2)
            throw new UsageError("--iap-type wants 0 (iOS), 1 (Google Play) or 2 (Amazon), got " + opts.get("iap-type"));
        DesktopHost.versionCode = intOpt("version-code", DesktopHost.versionCode);
        if (opts.containsKey("update-server")) hostSettings.put("update_server", opts.get("update-server"));
        if (opts.containsKey("screenshot-dir")) {
            Path dir = DesktopHost.path(opts.get("screenshot-dir"));
            try {
                Files.createDirectories(dir);
            } catch (IOException | RuntimeException e) {
                throw new UsageError("cannot make the screenshot folder " + dir + ": " + e.getMessage());
            }
            hostSettings.put("screenshot_dir", dir.toAbsolutePath().normalize().toString());
            if (opts.containsKey("screenshot-every"))
                hostSettings.put("screenshot_every", Long.toString(intOpt("screenshot-every", 0)));
            if (opts.containsKey("screenshot-at")) {
                for (String f : opts.get("screenshot-at").split(",")) {
                    try {
                        if (Long.parseLong(f.trim()) < 1) throw new NumberFormatException();
                    } catch (NumberFormatException e) {
                        throw new UsageError("--screenshot-at wants frame numbers from 1, got " + f);
                    }
                }
                hostSettings.put("screenshot_at", opts.get("screenshot-at").replace(" ", ""));
            }
        } else if (opts.containsKey("screenshot-every") || opts.containsKey("screenshot-at")) {
            throw new UsageError("--screenshot-every and --screenshot-at need --screenshot-dir");
        }
        if (boolOpt("verbose") && boolOpt("quiet")) throw new UsageError("--verbose and --quiet do not go together");
        DesktopHost.level = boolOpt("verbose") ? DesktopHost.DEBUG : boolOpt("quiet") ? DesktopHost.ERROR : DesktopHost.INFO;
        hostSettings.put("log_level", boolOpt("verbose") ? "debug" : boolOpt("quiet") ? "error" : "info");
        if (boolOpt("quiet")) hostSettings.put("update_progress", "0");
        // An author's run stops at a script error and shows it.
        if (!boolOpt("keep-going")) hostSettings.put("script_errors", "stop");
        String renderer = opts.getOrDefault("renderer", "software");
        if (!renderer.equals("software") && !renderer.equals("gles"))
            throw new UsageError("--renderer wants software or gles, got " + renderer);
        hostSettings.put("renderer", renderer);
        if (boolOpt("show")) {
            // The window shows the renderer's frames; the Java part plays the sound.
            hostSettings.put("draw_frames", "1");
            if (!boolOpt("mute")) hostSettings.put("sound_output", "java");
        }
        String name = DesktopHost.bundleName;
        if (name.isEmpty() || name.contains("/") || name.contains("\\") || name.equals(".") || name.equals(".."))
            throw new UsageError("--bundle-name must be a plain folder name, got '" + name + "'");
    }

    static int run(String[] args) {
        configure(args);
        if (boolOpt("help")) {
            usage();
            return 0;
        }
        if (boolOpt("version")) {
            System.out.println("tarnwick-player " + VERSION + " (Java " + Runtime.version() + ")");
            return 0;
        }
        int[] window = parseWindow(opts.getOrDefault("window", "960x640"));
        double dt = 1.0 / 60;
        if (opts.containsKey("dt")) {
            try {
                dt = Double.parseDouble(opts.get("dt"));
            } catch (NumberFormatException e) {
                throw new UsageError("--dt wants seconds, got " + opts.get("dt"));
            }
            if (!(dt > 0) || dt > 10) throw new UsageError("--dt wants seconds in (0, 10], got " + opts.get("dt"));
        }
        boolean fast = boolOpt("fast");
        FrameStats stats = boolOpt("stats") ? new FrameStats() : null;
        long frameLimit = opts.containsKey("frames") ? intOpt("frames", 0) : -1;
        if (opts.containsKey("frames") && frameLimit < 0) throw new UsageError("--frames wants N >= 0");

        BufferedReader input = null;
        String in = opts.get("input");
        try {
            if (in != null) {
                InputStream s = in.equals("-") ? System.in : Files.newInputStream(Paths.get(in));
                input = new BufferedReader(new InputStreamReader(s, StandardCharsets.UTF_8));
            }
            Files.createDirectories(DesktopHost.writable);
            DesktopHost.uuid = opts.containsKey("uuid") ? opts.get("uuid") : keptUuid(DesktopHost.writable);
        } catch (IOException e) {
            throw new UsageError(e.toString());
        }

        DesktopHost.say(DesktopHost.DEBUG, "window " + window[0] + "x" + window[1] + ", "
                           + (fast ? "fast, dt " + dt : "real time") + ", frames "
                           + (frameLimit < 0 ? "unlimited" : Long.toString(frameLimit)) + ", writable "
                           + DesktopHost.writable + ", assets " + DesktopHost.assets + ", bundle "
                           + DesktopHost.bundleName + " " + DesktopHost.bundleVersion + ", app id "
                           + DesktopHost.appId + ", iap type " + DesktopHost.iapType);
        WindowControl control = boolOpt("show") ? openWindow(window, stats) : null;
        loadLibrary();
        TarnwickRenderer.nativeSetPaths(DesktopHost.assets == null ? "" : DesktopHost.assets.toString(),
                                        DesktopHost.writable.toString());
        for (Map.Entry<String, String> e : hostSettings.entrySet())
            TarnwickRenderer.nativeSetHostSetting(e.getKey(), e.getValue());
        TarnwickRenderer.nativeSetFixedDeltaTime(fast ? dt : 0);
        JavaJniLibs.pushStartupInfo();
        if (gles() && !TarnwickRenderer.nativeMakeContext(window[0], window[1]))
            throw new WindowError("--renderer gles cannot make a GL context (see the log above)");
        TarnwickRenderer.nativeInit(window[0], window[1]);

        int code;
        try {
            code = loop(window, dt, fast, frameLimit, input, control, stats);
        } finally {
            if (stats != null) System.err.println(stats.summary());
            if (control != null) control.close();
        }
        // A session that a script error stopped, or that ended on a failed update, did not do
        // what it was run for.
        if (control != null && control.reloading()) return 0;
        if (code == 0 && TarnwickRenderer.nativeScriptFailure() != 0) {
            DesktopHost.say(DesktopHost.ERROR, "the game was stopped by the script error above, exit code " + EXIT_SCRIPT_ERROR);
            return EXIT_SCRIPT_ERROR;
        }
        int update = TarnwickRenderer.nativeLastUpdateCode();
        if (code == 0 && update > 0) {
            DesktopHost.say(DesktopHost.ERROR, "the content update failed with code " + update + ", exit code 3");
            return 3;
        }
        return code;
    }

    static boolean gles() {
        return "gles".equals(hostSettings.get("renderer"));
    }

    /**
     * The GL context is lost, as on a phone sent to the background: with the GL renderer the
     * player's context is destroyed and a new one made; then the renderer is initialised again.
     */
    static void loseContext(int width, int height) {
        if (gles()) {
            TarnwickRenderer.nativeDestroyContext();
            if (!TarnwickRenderer.nativeMakeContext(width, height))
                DesktopHost.say(DesktopHost.ERROR, "no new GL context could be made; nothing is drawn");
        }
        TarnwickRenderer.nativeInit(width, height);
    }

    private static WindowControl openWindow(int[] size, FrameStats stats) {
        java.awt.Point at = null;
        String place = System.getProperty("tarnwick.window.at", "");
        String[] xy = place.split(",");
        if (xy.length == 2) {
            try {
                at = new java.awt.Point(Integer.parseInt(xy[0].trim()), Integer.parseInt(xy[1].trim()));
            } catch (NumberFormatException e) {
                // a new place, then
            }
        }
        DesktopWindow w;
        try {
            w = DesktopWindow.open(size[0], size[1], "Tarnwick " + size[0] + "x" + size[1], at);
        } catch (Exception | Error e) {
            Throwable why = e instanceof java.lang.reflect.InvocationTargetException && e.getCause() != null ? e.getCause() : e;
            throw new WindowError("--show cannot open a window: " + why);
        }
        String dir = opts.get("screenshot-dir");
        Path shots = dir != null ? DesktopHost.path(dir) : DesktopHost.writable.resolve("screenshots");
        return new WindowControl(w, size[0], size[1], shots, stats);
    }

    /** No window could be opened (no display, or a runtime without a GUI toolkit), or no GL context made. */
    static final class WindowError extends RuntimeException {
        private static final long serialVersionUID = 1L;

        WindowError(String m) {
            super(m);
        }
    }

    static void loadLibrary() {
        String lib = System.getProperty("tarnwick.library");
        if (lib != null && !lib.isEmpty()) System.load(Paths.get(lib).toAbsolutePath().toString());
        else System.loadLibrary("tarnwick");
    }

    private static int[] parseWindow(String s) {
        String[] p = s.toLowerCase().split("x");
        try {
            if (p.length == 2) {
                int w = Integer.parseInt(p[0].trim()), h = Integer.parseInt(p[1].trim());
                if (w > 0 && h > 0 && w <= 16384 && h <= 16384) return new int[] {w, h};
            }
        } catch (NumberFormatException e) {
            // reported below
        }
        throw new UsageError("--window wants WxH, got " + s);
    }

    private static int loop(int[] window, double dt, boolean fast, long frameLimit, BufferedReader input,
                            WindowControl control, FrameStats stats) {
        long frames = 0;
        long waitFrames = input == null ? Long.MAX_VALUE : 0;
        Pacer pacer = new Pacer(dt);
        int lineNo = 0;
        boolean failureTold = false;
        while (frameLimit < 0 || frames < frameLimit) {
            while (waitFrames == 0) {
                String line;
                try {
                    line = input.readLine();
                } catch (IOException e) {
                    DesktopHost.say(DesktopHost.ERROR, "input: " + e.getMessage());
                    line = null;
                }
                if (line == null) return 0; // the input has ended
                lineNo++;
                Command c = Command.parse(line, lineNo);
                if (c == null) continue;
                if (c.kind.equals("quit")) return c.code;
                if (c.kind.equals("wait")) waitFrames = c.count;
                else c.apply(window);
            }
            if (control != null) {
                int code = control.beforeFrame();
                if (code != WindowControl.GO_ON) return code;
            }
            DesktopHost.runPending();
            long renderStart = System.nanoTime();
            TarnwickRenderer.nativeRender();
            long renderEnd = System.nanoTime();
            frames++;
            if (control == null) {
                if (stats != null) stats.frame(renderStart, renderEnd, -1);
            } else if (control.afterFrame() && stats != null) {
                stats.frame(renderStart, renderEnd, System.nanoTime());
            }
            if (!failureTold && TarnwickRenderer.nativeScriptFailure() != 0) {
                failureTold = true;
                // Headless, the run ends here; a window stays for the author to reload.
                if (tellScriptFailure(control)) return EXIT_SCRIPT_ERROR;
            }
            if (waitFrames != Long.MAX_VALUE) waitFrames--;
            if (!fast) pacer.next();
        }
        return 0;
    }

    // The error screen is on: says what failed (as the screen does), and headless saves the
    // screen when screenshots are taken. True when the run should stop.
    private static boolean tellScriptFailure(WindowControl control) {
        String[] report = TarnwickRenderer.nativeScriptFailureReport();
        StringBuilder b = new StringBuilder("a script error stopped the game:");
        if (report != null)
            for (String line : report) b.append("\n  ").append(line);
        DesktopHost.say(DesktopHost.ERROR, b.toString());
        if (control != null) {
            control.scriptFailed();
            DesktopHost.say(DesktopHost.ERROR, "fix the script, save it and press F5 in the window to reload");
            return false;
        }
        String dir = hostSettings.get("screenshot_dir");
        if (dir != null) {
            String file = Paths.get(dir, "script-error.png").toString();
            boolean ok = TarnwickRenderer.nativeSaveFrame(file);
            System.out.println((ok ? "screenshot: " : "screenshot failed: ") + file);
        }
        DesktopHost.say(DesktopHost.ERROR, "exit code " + EXIT_SCRIPT_ERROR + " (--keep-going runs on after script errors)");
        return true;
    }

    /**
     * Real time: each frame is due one dt after the one before. A frame that comes late moves
     * the schedule on instead of being caught up with a burst of frames.
     */
    static final class Pacer {
        private final long step;
        private long due = -1;

        Pacer(double dt) {
            step = (long) (dt * 1e9);
        }

        void next() {
            long now = System.nanoTime();
            due = due < 0 ? now + step : due + step;
            if (now - due > 2 * step) due = now;
            // parkNanos keeps to tens of microseconds; Thread.sleep rounds to milliseconds.
            for (long left; (left = due - System.nanoTime()) > 0;) java.util.concurrent.locks.LockSupport.parkNanos(left);
        }
    }

    /** One line of the input. */
    static final class Command {
        String kind;
        long count;
        int code;
        String phase;
        int id;
        float x, y;

        static Command parse(String line, int lineNo) {
            int hash = line.indexOf('#');
            if (hash >= 0) line = line.substring(0, hash);
            String[] w = line.trim().split("\\s+");
            if (w.length == 0 || w[0].isEmpty()) return null;
            Command c = new Command();
            c.kind = w[0];
            try {
                switch (c.kind) {
                    case "wait":
                        c.count = w.length > 1 ? Long.parseLong(w[1]) : 1;
                        if (c.count < 1) throw new NumberFormatException("wait wants N >= 1");
                        return c;
                    case "quit":
                        c.code = w.length > 1 ? Integer.parseInt(w[1]) : 0;
                        return c;
                    case "pause":
                    case "resume":
                    case "reinit":
                        return c;
                    case "touch":
                        if (w.length != 5) break;
                        c.phase = w[1];
                        c.id = Integer.parseInt(w[2]);
                        c.x = Float.parseFloat(w[3]);
                        c.y = Float.parseFloat(w[4]);
                        if (!List.of("began", "moved", "ended", "cancelled").contains(c.phase)) break;
                        return c;
                    default:
                        break;
                }
            } catch (NumberFormatException e) {
                // reported below
            }
            DesktopHost.say(DesktopHost.INFO, "input line " + lineNo + " ignored: " + line.trim());
            return null;
        }

        void apply(int[] window) {
            switch (kind) {
                case "pause": TarnwickRenderer.nativeOnPause(); break;
                case "resume": TarnwickRenderer.nativeOnResume(); break;
                case "reinit": loseContext(window[0], window[1]); break;
                case "touch":
                    switch (phase) {
                        case "began": TarnwickRenderer.nativeTouchesBegin(id, x, y); break;
                        case "ended": TarnwickRenderer.nativeTouchesEnd(id, x, y); break;
                        case "moved":
                            TarnwickRenderer.nativeTouchesMove(new int[] {id}, new float[] {x}, new float[] {y});
                            break;
                        default:
                            TarnwickRenderer.nativeTouchesCancel(new int[] {id}, new float[] {x}, new float[] {y});
                    }
                    break;
                default: break;
            }
        }
    }
}
