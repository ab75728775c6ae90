package com.brevo.tarnwick;

import java.io.BufferedInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Iterator;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioInputStream;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.SourceDataLine;
import javax.sound.sampled.UnsupportedAudioFileException;

/**
 * The desktop's audio: decoded sounds mixed into one output line. One line for everything
 * keeps "several effects at once" true on any device, even one that opens a single stream,
 * and makes pause, resume and volume exact to the block.
 *
 * The game thread changes voices (synchronized on this); the mixer thread takes one block at a
 * time under the same lock and writes it outside it. Files are decoded on a loader thread, so
 * a first play never stalls a frame: the voice starts when its sound is ready.
 */
final class SoundMixer {
    static final int RATE = 44100;
    static final AudioFormat FORMAT = new AudioFormat(RATE, 16, 2, true, false);
    // 512 frames = 11.6 ms a block; the line holds four, so a new sound is heard within ~60 ms.
    static final int BLOCK_FRAMES = 512;
    private static final int LINE_BLOCKS = 4;
    // At most this much decoded audio is kept (about 6 minutes of stereo); then the least
    // recently used sounds that nothing plays are dropped.
    static final long CACHE_BYTES = 64L << 20;
    // A single sound may not decode to more than this (about 3 minutes).
    static final long MAX_SOUND_BYTES = 32L << 20;
    // Voices beyond this make room by dropping the oldest effect.
    static final int MAX_EFFECTS = 32;
    // Sounds kept, decoded or not (a script naming endless missing files must not grow this).
    static final int MAX_SOUNDS = 256;
    private static final int UNITY = 1 << 12; // gain 1.0 in fixed point

    /** A decoded sound: interleaved stereo 16-bit samples at RATE. */
    static final class Pcm {
        final short[] samples;
        final int frames;

        Pcm(short[] samples) {
            this.samples = samples;
            this.frames = samples.length / 2;
        }
    }

    private static final class Voice {
        final int id; // 0 for the music
        final String path;
        final CompletableFuture<Pcm> sound;
        final boolean loop;
        int pos;
        boolean paused;

        Voice(int id, String path, CompletableFuture<Pcm> sound, boolean loop) {
            this.id = id;
            this.path = path;
            this.sound = sound;
            this.loop = loop;
        }
    }

    // Insertion order is age: the oldest effect goes first when too many play.
    private final LinkedHashMap<Integer, Voice> effects = new LinkedHashMap<>();
    private Voice music;
    private boolean musicEnded;
    private float musicVolume = 1f, effectsVolume = 1f;
    // Access order: the least recently used sound is evicted first.
    private final LinkedHashMap<String, CompletableFuture<Pcm>> cache = new LinkedHashMap<>(16, 0.75f, true);
    // Files already told as unreadable, so each is told once; at most MAX_SOUNDS of them.
    private final java.util.Set<String> reported = new java.util.HashSet<>();
    private boolean reportedTooMany;
    private final ExecutorService loader;
    private int[] acc = new int[0];
    private Thread thread;
    private boolean stopping;

    /** A mixer with its loader thread; {@link #start} adds the output. */
    SoundMixer() {
        loader = Executors.newSingleThreadExecutor(r -> {
            Thread t = new Thread(r, "tarnwick-sound-loader");
            t.setDaemon(true);
            return t;
        });
    }

    // ---- the game thread's side ---------------------------------------------------------------

    synchronized void playMusic(String path, boolean loop) {
        music = new Voice(0, path, sound(path), loop);
        musicEnded = false;
        notifyAll();
    }

    synchronized void stopMusic(boolean release) {
        if (music != null && release) cache.remove(music.path);
        music = null;
    }

    synchronized void pauseMusic() {
        if (music != null) music.paused = true;
    }

    synchronized void resumeMusic() {
        if (music != null) music.paused = false;
        notifyAll();
    }

    /** Plays the music from its start again, as a phone's player does. */
    synchronized void rewindMusic() {
        if (music == null) return;
        music.pos = 0;
        music.paused = false;
        musicEnded = false;
        notifyAll();
    }

    synchronized boolean isMusicPlaying() {
        return music != null && !music.paused && !musicEnded;
    }

    synchronized void setMusicVolume(float v) {
        musicVolume = clamp(v);
    }

    synchronized void playEffect(int id, String path, boolean loop) {
        effects.remove(id);
        if (effects.size() >= MAX_EFFECTS) {
            Iterator<Integer> oldest = effects.keySet().iterator();
            oldest.next();
            oldest.remove();
        }
        effects.put(id, new Voice(id, path, sound(path), loop));
        notifyAll();
    }

    synchronized void pauseEffect(int id) {
        Voice v = effects.get(id);
        if (v != null) v.paused = true;
    }

    synchronized void resumeEffect(int id) {
        Voice v = effects.get(id);
        if (v != null) v.paused = false;
        notifyAll();
    }

    synchronized void stopEffect(int id) {
        effects.remove(id);
    }

    synchronized void pauseAllEffects() {
        for (Voice v : effects.values()) v.paused = true;
    }

    synchronized void resumeAllEffects() {
        for (Voice v : effects.values()) v.paused = false;
        notifyAll();
    }

    synchronized void stopAllEffects() {
        effects.clear();
    }

    synchronized void setEffectsVolume(float v) {
        effectsVolume = clamp(v);
    }

    /** Starts decoding now, so the first play is heard at once. */
    synchronized void preload(String path) {
        sound(path);
    }

    /** Forgets the decoded sound; voices playing it finish. */
    synchronized void unload(String path) {
        cache.remove(path);
    }

    /** Silence, and every sound forgotten. */
    synchronized void end() {
        effects.clear();
        music = null;
        cache.clear();
    }

    /** Waits until every sound asked for so far is decoded or has failed (tests). */
    void awaitSounds() {
        List<CompletableFuture<Pcm>> all;
        synchronized (this) {
            all = new ArrayList<>(cache.values());
            for (Voice v : effects.values()) all.add(v.sound);
            if (music != null) all.add(music.sound);
        }
        for (CompletableFuture<Pcm> f : all) {
            try {
                f.join();
            } catch (RuntimeException e) {
                // a failed sound is done too
            }
        }
    }

    synchronized int cachedSounds() {
        return cache.size();
    }

    synchronized int playingEffects() {
        int n = 0;
        for (Voice v : effects.values())
            if (!v.paused) n++;
        return n;
    }

    private static float clamp(float v) {
        return v > 1f ? 1f : (v > 0f ? v : 0f); // NaN too gives 0
    }

    // ---- decoding -----------------------------------------------------------------------------

    private CompletableFuture<Pcm> sound(String path) {
        CompletableFuture<Pcm> f = cache.get(path);
        if (f != null && !f.isCompletedExceptionally()) return f;
        f = CompletableFuture.supplyAsync(() -> decode(path), loader);
        cache.put(path, f);
        trimCache();
        return f;
    }

    // Drops the least recently used sounds that no voice holds until the cache fits.
    private void trimCache() {
        long total = 0;
        for (CompletableFuture<Pcm> f : cache.values()) total += bytes(f);
        Iterator<Map.Entry<String, CompletableFuture<Pcm>>> it = cache.entrySet().iterator();
        while ((total > CACHE_BYTES || cache.size() > MAX_SOUNDS) && it.hasNext()) {
            Map.Entry<String, CompletableFuture<Pcm>> e = it.next();
            if (inUse(e.getValue())) continue;
            total -= bytes(e.getValue());
            it.remove();
        }
    }

    private boolean inUse(CompletableFuture<Pcm> f) {
        if (music != null && music.sound == f) return true;
        for (Voice v : effects.values())
            if (v.sound == f) return true;
        return false;
    }

    private static long bytes(CompletableFuture<Pcm> f) {
        if (!f.isDone() || f.isCompletedExceptionally()) return 0;
        return 2L * f.join().samples.length;
    }

    /** Any file javax.sound reads (WAV, AU, AIFF; PCM, A-law, µ-law), as stereo 16-bit at RATE. */
    static Pcm decode(String path) {
        Path file = Paths.get(path);
        if (path.isEmpty() || !Files.isRegularFile(file)) throw new IllegalArgumentException("no such file");
        try (InputStream raw = new BufferedInputStream(Files.newInputStream(file));
             AudioInputStream in = AudioSystem.getAudioInputStream(raw);
             AudioInputStream pcm = convert(in)) {
            long expected = pcm.getFrameLength() == AudioSystem.NOT_SPECIFIED ? -1 : pcm.getFrameLength() * 4;
            if (expected > MAX_SOUND_BYTES) throw new IllegalArgumentException("longer than " + (MAX_SOUND_BYTES >> 20) + " MiB decoded");
            byte[] data = pcm.readNBytes((int) MAX_SOUND_BYTES + 1);
            if (data.length > MAX_SOUND_BYTES) throw new IllegalArgumentException("longer than " + (MAX_SOUND_BYTES >> 20) + " MiB decoded");
            short[] s = new short[data.length / 4 * 2];
            java.nio.ByteBuffer.wrap(data).order(java.nio.ByteOrder.LITTLE_ENDIAN).asShortBuffer().get(s);
            return new Pcm(s);
        } catch (UnsupportedAudioFileException e) {
            throw new IllegalArgumentException("not a sound file javax.sound reads");
        } catch (IOException e) {
            throw new IllegalArgumentException(e.toString());
        }
    }

    // Straight to the mixer's format when javax.sound can; else by way of 16-bit PCM at the
    // file's own rate and channels (8-bit, A-law and µ-law files).
    private static AudioInputStream convert(AudioInputStream in) {
        if (AudioSystem.isConversionSupported(FORMAT, in.getFormat())) return AudioSystem.getAudioInputStream(FORMAT, in);
        AudioFormat f = in.getFormat();
        AudioFormat pcm16 = new AudioFormat(f.getSampleRate(), 16, f.getChannels(), true, false);
        if (AudioSystem.isConversionSupported(pcm16, f)) {
            AudioInputStream step = AudioSystem.getAudioInputStream(pcm16, in);
            if (AudioSystem.isConversionSupported(FORMAT, pcm16)) return AudioSystem.getAudioInputStream(FORMAT, step);
        }
        throw new IllegalArgumentException("cannot convert " + f + " to " + FORMAT);
    }

    // ---- mixing -------------------------------------------------------------------------------

    /**
     * The next `frames` frames of everything that plays, as 16-bit little-endian stereo into
     * `out`. Returns false when nothing plays or waits to (the block is silence then).
     */
    synchronized boolean mix(byte[] out, int frames) {
        int n = frames * 2;
        if (acc.length < n) acc = new int[n];
        java.util.Arrays.fill(acc, 0, n, 0);
        boolean active = false;
        if (music != null && !musicEnded) {
            int r = add(music, frames, musicVolume);
            if (r < 0) {
                musicEnded = true;
            } else {
                active |= r > 0;
            }
        }
        for (Iterator<Voice> it = effects.values().iterator(); it.hasNext();) {
            int r = add(it.next(), frames, effectsVolume);
            if (r < 0) it.remove();
            else active |= r > 0;
        }
        for (int i = 0, b = 0; i < n; i++, b += 2) {
            int s = acc[i];
            s = s > Short.MAX_VALUE ? Short.MAX_VALUE : Math.max(s, Short.MIN_VALUE);
            out[b] = (byte) s;
            out[b + 1] = (byte) (s >> 8);
        }
        return active;
    }

    // Adds one voice: 1 when it sounded or waits for its sound, 0 when paused, -1 when it is
    // over (ended without loop, or its file could not be read).
    private int add(Voice v, int frames, float volume) {
        if (v.paused) return 0;
        if (!v.sound.isDone()) return 1;
        Pcm p;
        try {
            p = v.sound.join();
        } catch (RuntimeException e) {
            Throwable cause = e.getCause() != null ? e.getCause() : e;
            if (reported.size() < MAX_SOUNDS) {
                if (reported.add(v.path)) DesktopHost.info("sound: cannot play " + v.path + ": " + cause.getMessage());
            } else if (!reportedTooMany && !reported.contains(v.path)) {
                reportedTooMany = true;
                DesktopHost.info("sound: more files cannot be played; they are no longer told one by one");
            }
            return -1;
        }
        if (p.frames == 0) return -1;
        int gain = Math.round(volume * UNITY);
        short[] s = p.samples;
        int o = 0;
        int left = frames;
        while (left > 0) {
            int take = Math.min(left, p.frames - v.pos);
            int from = v.pos * 2;
            for (int i = 0, m = take * 2; i < m; i++) acc[o + i] += (s[from + i] * gain) >> 12;
            o += take * 2;
            left -= take;
            v.pos += take;
            if (v.pos >= p.frames) {
                if (!v.loop) return -1;
                v.pos = 0;
            }
        }
        return 1;
    }

    private synchronized boolean idle() {
        return (music == null || music.paused || musicEnded) && playingEffects() == 0;
    }

    // ---- the output ---------------------------------------------------------------------------

    /** Where blocks go; write blocks while the device is full. */
    interface Sink {
        void write(byte[] block, int length) throws Exception;
    }

    /** Starts the mixer thread; the line is opened there, at the first sound. */
    synchronized void start() {
        if (thread != null) return;
        thread = new Thread(this::run, "tarnwick-sound");
        thread.setDaemon(true);
        thread.start();
    }

    synchronized void stop() {
        stopping = true;
        notifyAll();
    }

    private void run() {
        byte[] block = new byte[BLOCK_FRAMES * 4];
        Sink sink = null;
        Pacer pacer = new Pacer();
        while (true) {
            synchronized (this) {
                while (!stopping && idle()) {
                    try {
                        wait();
                    } catch (InterruptedException e) {
                        return;
                    }
                }
                if (stopping) return;
            }
            if (sink == null) sink = openLine();
            mix(block, BLOCK_FRAMES);
            long before = System.nanoTime();
            try {
                sink.write(block, block.length);
            } catch (Exception e) {
                DesktopHost.info("sound: output failed (" + e + "); sounds are mixed and dropped");
                sink = (b, l) -> {};
            }
            pacer.wrote(BLOCK_FRAMES, System.nanoTime() - before);
        }
    }

    /**
     * Keeps the mixer near real time when the output does not block (no device, or a device
     * that takes anything at once): never more than 100 ms ahead of the clock. A write that
     * blocked means the device sets the pace, and the clock starts again from there.
     */
    static final class Pacer {
        private long anchorNanos = -1, framesSince;

        void wrote(int frames, long writeNanos) {
            long now = System.nanoTime();
            if (anchorNanos < 0 || writeNanos > 2_000_000) {
                anchorNanos = now;
                framesSince = 0;
                return;
            }
            framesSince += frames;
            long ahead = framesSince * 1_000_000_000L / RATE - (now - anchorNanos);
            if (ahead > 100_000_000L) java.util.concurrent.locks.LockSupport.parkNanos(ahead - 50_000_000L);
            // After a long silence the clock may be far behind: start again rather than rush.
            if (ahead < -500_000_000L) {
                anchorNanos = now;
                framesSince = 0;
            }
        }
    }

    private Sink openLine() {
        try {
            SourceDataLine line = AudioSystem.getSourceDataLine(FORMAT);
            line.open(FORMAT, BLOCK_FRAMES * 4 * LINE_BLOCKS);
            line.start();
            DesktopHost.info("sound: playing through " + describe(line) + ", " + RATE + " Hz stereo");
            return (b, l) -> line.write(b, 0, l);
        } catch (Exception | LinkageError e) {
            DesktopHost.info("sound: no audio output (" + e.getMessage() + "); sounds are mixed and dropped");
            return (b, l) -> {};
        }
    }

    private static String describe(SourceDataLine line) {
        for (javax.sound.sampled.Mixer.Info i : AudioSystem.getMixerInfo()) {
            javax.sound.sampled.Mixer m = AudioSystem.getMixer(i);
            for (javax.sound.sampled.Line l : m.getSourceLines())
                if (l == line) return i.getName();
        }
        return "the default audio device";
    }
}
