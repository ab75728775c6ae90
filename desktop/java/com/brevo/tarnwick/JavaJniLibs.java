package com.brevo.tarnwick;

import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.text.DecimalFormat;
import java.text.DecimalFormatSymbols;
import java.util.Locale;
import java.util.regex.Pattern;
import java.util.regex.PatternSyntaxException;

/**
 * The Java side of the bridge, as the desktop provides it. Native code calls the static methods;
 * the native methods are how answers and device facts reach the native core. Answers that take
 * time are handed to the engine's thread (DesktopHost.post), as a phone would hand them to its
 * GL thread, so they arrive before a later frame and never inside the request.
 * No method lets an exception escape into native code.
 */
public final class JavaJniLibs {
    private JavaJniLibs() {}

    // ---- native core, called from Java -----------------------------------------------------

    public static native void nativeCopyAssetResCompleted();
    public static native void nativeFetchAllProductsCompleted(String productsJson);
    public static native void nativePurchaseProductCompleted(String purchaseRecord);
    public static native void nativeConsumeProductCompleted(String result);
    public static native void nativeSetBundleVersion(String value);
    public static native void nativeSetBundleName(String value);
    public static native void nativeSetUUID(String value);
    public static native void nativeSetDeviceVersion(String value);
    public static native void nativeSetDeviceType(String value);
    public static native void nativeSetAppVersion(String value);
    public static native void nativeSetMAC(String value);
    public static native void nativeSetAppID(String value);
    public static native void nativeSetFValue(String value);
    public static native void nativeSetDetailDeviceType(String value);
    public static native void nativeSetSDKVersion(String value);
    public static native void nativeSetIapType(int type);

    /** The start-up pushes: bundle, device facts and purchase channel, before the renderer starts. */
    public static void pushStartupInfo() {
        nativeSetBundleVersion(DesktopHost.bundleVersion);
        nativeSetBundleName(DesktopHost.bundleName);
        nativeSetUUID(DesktopHost.uuid);
        nativeSetDeviceVersion(DesktopHost.deviceVersion);
        nativeSetDeviceType(DesktopHost.deviceType);
        nativeSetAppVersion(DesktopHost.effectiveAppVersion());
        nativeSetMAC(DesktopHost.mac);
        nativeSetAppID(DesktopHost.appId);
        nativeSetFValue(DesktopHost.fValue);
        nativeSetDetailDeviceType(DesktopHost.detailDeviceType);
        nativeSetSDKVersion(DesktopHost.sdkVersion);
        nativeSetIapType(DesktopHost.iapType);
    }

    // ---- called by the native core ---------------------------------------------------------

    public static void jniCpp2Java(String text) {
        DesktopHost.log("jniCpp2Java: " + text);
    }

    /** Copies the packaged assets into the content folder, then reports once, on the engine's thread. */
    public static void copyAssetRes() {
        DesktopHost.log("copyAssetRes");
        DesktopHost.post(new Answer(Answer.COPY, null, null));
    }

    /**
     * An answer handed to the engine's thread. A class rather than lambdas: a run's first
     * lambda spins method-handle classes, tens of milliseconds of a frame in the update's
     * first frames (the asset copy).
     */
    private static final class Answer implements Runnable {
        static final int COPY = 0, PRODUCTS = 1, PURCHASE = 2, CONSUME = 3;
        private final int kind;
        private final String a, b;

        Answer(int kind, String a, String b) {
            this.kind = kind;
            this.a = a;
            this.b = b;
        }

        @Override
        public void run() {
            switch (kind) {
                case COPY:
                    try {
                        int n = copyAssets();
                        DesktopHost.log("copyAssetRes: copied " + n + " files");
                    } catch (IOException | RuntimeException e) {
                        DesktopHost.info("copyAssetRes: " + e);
                    }
                    nativeCopyAssetResCompleted();
                    break;
                case PRODUCTS:
                    String answer;
                    try {
                        answer = DesktopStore.productsAnswer(a);
                    } catch (RuntimeException e) {
                        DesktopHost.info("fetchAllProducts: " + e);
                        answer = "[]";
                    }
                    nativeFetchAllProductsCompleted(answer);
                    break;
                case PURCHASE:
                    String record;
                    try {
                        record = DesktopStore.purchase(a, b);
                    } catch (RuntimeException e) {
                        DesktopHost.info("purchaseProduct: " + e);
                        record = "";
                    }
                    nativePurchaseProductCompleted(record);
                    // Consumption is a second round trip to the store: one more turn of the engine.
                    if (!record.isEmpty()) DesktopHost.post(new Answer(CONSUME, record, null));
                    break;
                default:
                    nativeConsumeProductCompleted(DesktopStore.consume(a));
            }
        }
    }

    // The content folder is flat, so only the files at the top of the assets folder are copied;
    // its sub-folders are the engine's resource folders, read from the package in place.
    static int copyAssets() throws IOException {
        Path from = DesktopHost.assets;
        Path to = DesktopHost.contentFolder();
        Files.createDirectories(to);
        if (from == null || !Files.isDirectory(from)) return 0;
        int n = 0;
        try (DirectoryStream<Path> files = Files.newDirectoryStream(from)) {
            for (Path f : files) {
                if (!Files.isRegularFile(f)) continue;
                DesktopHost.writeAtomically(to.resolve(f.getFileName().toString()), Files.readAllBytes(f));
                n++;
            }
        }
        return n;
    }

    public static void fetchAllProducts(String productIdsJson) {
        DesktopHost.log("fetchAllProducts: " + productIdsJson);
        DesktopHost.post(new Answer(Answer.PRODUCTS, productIdsJson, null));
    }

    public static void purchaseProduct(String productId, String payload) {
        DesktopHost.log("purchaseProduct: " + productId);
        DesktopHost.post(new Answer(Answer.PURCHASE, productId, payload));
    }

    private static volatile boolean progressShown;

    public static void showProgressDialog() {
        progressShown = true;
        DesktopHost.log("showProgressDialog");
    }

    public static void hideProgressDialog() {
        progressShown = false;
        DesktopHost.log("hideProgressDialog");
    }

    public static int isProcessDialogShow() {
        return progressShown ? 1 : 0;
    }

    public static void openURL(String url) {
        DesktopHost.log("openURL: " + url);
    }

    public static void reportActivateEvent(String a, String b, String c, String d, String e) {
        DesktopHost.log("reportActivateEvent: " + a + " | " + b + " | " + c + " | " + d + " | " + e);
    }

    public static void reportLoginEvent(String a, String b, String c, String d) {
        DesktopHost.log("reportLoginEvent: " + a + " | " + b + " | " + c + " | " + d);
    }

    /** True when the whole string matches; a null or malformed pattern matches nothing. */
    public static boolean isStringMatchedByRegex(String str, String pattern) {
        if (str == null || pattern == null) return false;
        try {
            return Pattern.compile(pattern).matcher(str).matches();
        } catch (PatternSyntaxException e) {
            DesktopHost.info("isStringMatchedByRegex: bad pattern: " + e.getDescription());
            return false;
        }
    }

    public static boolean getBooleanValueInSharedPreferencesForKey(String key) {
        if (key == null) return false;
        return DesktopPreferences.get(key);
    }

    public static void setBooleanValueInSharedPreferences(boolean value, String key) {
        if (key == null) return;
        DesktopPreferences.set(key, value);
        DesktopHost.log("setBooleanValueInSharedPreferences: " + key + " = " + value);
    }

    public static void removeValueInSharedPreferencesForKey(String key) {
        if (key == null) return;
        DesktopPreferences.remove(key);
        DesktopHost.log("removeValueInSharedPreferencesForKey: " + key);
    }

    public static String getAppVersionName() { return DesktopHost.bundleVersion; }
    public static int getAppVersionCode() { return DesktopHost.versionCode; }
    public static String getUUID() { return DesktopHost.uuid; }
    public static String getMac() { return DesktopHost.mac; }
    public static String getAppId() { return DesktopHost.appId; }
    public static String getDeviceVersion() { return DesktopHost.deviceVersion; }
    public static String getDeviceType() { return DesktopHost.deviceType; }
    public static String getDetailDeviceType() { return DesktopHost.detailDeviceType; }
    public static String getSDKVersion() { return DesktopHost.sdkVersion; }
    public static String getAppFValue() { return DesktopHost.fValue; }

    /** 1234567.5 gives "1,234,567.5": thousands separated, at most two decimals. */
    public static String number2StringWithCommma(double value) {
        if (Double.isNaN(value) || Double.isInfinite(value)) return Double.toString(value);
        DecimalFormat f = new DecimalFormat("#,##0.##", DecimalFormatSymbols.getInstance(Locale.US));
        return f.format(value);
    }
}
