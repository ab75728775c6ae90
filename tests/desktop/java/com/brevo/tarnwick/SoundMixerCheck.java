package com.brevo.tarnwick;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The desktop's mixer, block by block, without a device: several effects at once, volumes,
 * pause, resume and stop by id, loops, music with rewind, clipping, files javax.sound reads
 * in other formats, and files it cannot read. Prints "N passed, N failed".
 */
public final class SoundMixerCheck {
    private SoundMixerCheck() {}

    private static int passed, failed;
    private static Path dir;

    private static void check(String name, boolean ok) {
        if (ok) {
            passed++;
        } else {
            failed++;
            System.out.println("FAIL: " + name);
        }
    }

    // A WAV file of `frames` frames, each sample given by `value(i)`.
    interface Samples {
        int at(int i);
    }

    static Path wav(String name, int rate, int bits, int channels, int frames, Samples s) throws IOException {
        ByteArrayOutputStream data = new ByteArrayOutputStream();
        for (int i = 0; i < frames; i++) {
            for (int c = 0; c < channels; c++) {
                int v = s.at(i);
                if (bits == 8) {
                    data.write((v >> 8) + 128); // 8-bit WAV is unsigned
                } else {
                    data.write(v & 0xFF);
                    data.write((v >> 8) & 0xFF);
                }
            }
        }
        byte[] d = data.toByteArray();
        ByteBuffer h = ByteBuffer.allocate(44).order(ByteOrder.LITTLE_ENDIAN);
        h.put("RIFF".getBytes()).putInt(36 + d.length).put("WAVEfmt ".getBytes()).putInt(16).putShort((short) 1)
         .putShort((short) channels).putInt(rate).putInt(rate * channels * bits / 8)
         .putShort((short) (channels * bits / 8)).putShort((short) bits).put("data".getBytes()).putInt(d.length);
        Path p = dir.resolve(name);
        byte[] all = Arrays.copyOf(h.array(), 44 + d.length);
        System.arraycopy(d, 0, all, 44, d.length);
        Files.write(p, all);
        return p;
    }

    // One block as left-channel samples (both channels carry the same for mono files).
    static short[] block(SoundMixer m, int frames) {
        byte[] out = new byte[frames * 4];
        m.mix(out, frames);
        short[] left = new short[frames];
        ByteBuffer b = ByteBuffer.wrap(out).order(ByteOrder.LITTLE_ENDIAN);
        for (int i = 0; i < frames; i++) {
            left[i] = b.getShort(i * 4);
            if (b.getShort(i * 4 + 2) != left[i]) left[i] = Short.MIN_VALUE; // channels must agree
        }
        return left;
    }

    static boolean all(short[] s, int from, int to, int value) {
        for (int i = from; i < to; i++)
            if (s[i] != value) return false;
        return true;
    }

    public static void main(String[] args) throws Exception {
        dir = Files.createTempDirectory("tw-mixer");
        DesktopHost.echo = false;
        try {
            String a = wav("a.wav", 44100, 16, 1, 1000, i -> 1000).toString();
            String b = wav("b.wav", 44100, 16, 1, 300, i -> 2000).toString();
            String ramp = wav("ramp.wav", 44100, 16, 2, 400, i -> i).toString();
            String loud = wav("loud.wav", 44100, 16, 1, 100, i -> 30000).toString();

            SoundMixer m = new SoundMixer();
            // Several at once, each at the effects volume.
            m.playEffect(1, a, false);
            m.playEffect(2, b, false);
            m.awaitSounds();
            short[] s = block(m, 512);
            check("two effects sum", all(s, 0, 300, 3000) && all(s, 300, 512, 1000));
            m.setEffectsVolume(0.5f);
            s = block(m, 512);
            check("effects volume halves them", all(s, 0, 488, 500) && all(s, 488, 512, 0));
            check("one-shot effects end and go", m.playingEffects() == 0);
            m.setEffectsVolume(1f);

            // Pause, resume and stop by id; pause and resume all.
            m.playEffect(3, a, true);
            m.playEffect(4, b, true);
            m.awaitSounds();
            m.pauseEffect(4);
            check("a paused effect is silent", all(block(m, 100), 0, 100, 1000));
            m.resumeEffect(4);
            check("resumed, it plays again", all(block(m, 100), 0, 100, 3000));
            m.stopEffect(3);
            check("a stopped effect is gone", all(block(m, 100), 0, 100, 2000) && m.playingEffects() == 1);
            m.pauseAllEffects();
            check("pause all", all(block(m, 100), 0, 100, 0) && m.playingEffects() == 0);
            m.resumeAllEffects();
            check("resume all", all(block(m, 100), 0, 100, 2000));
            m.stopAllEffects();
            check("stop all", all(block(m, 100), 0, 100, 0));

            // A loop carries on across its end; the position survives a pause.
            m.playEffect(5, ramp, true);
            m.awaitSounds();
            s = block(m, 300);
            m.pauseEffect(5);
            block(m, 50);
            m.resumeEffect(5);
            short[] t = block(m, 200);
            check("a loop wraps and a pause keeps the place", s[0] == 0 && s[299] == 299 && t[0] == 300 && t[99] == 399 && t[100] == 0);
            m.stopAllEffects();

            // Music: loops, volume, pause, rewind, stop; a track without loop ends.
            m.playMusic(ramp, true);
            m.awaitSounds();
            s = block(m, 100);
            m.setMusicVolume(0.5f);
            t = block(m, 100);
            check("music plays, at its volume", s[10] == 10 && t[0] == 50 && t[99] == 99 && m.isMusicPlaying());
            m.pauseMusic();
            check("paused music is silent", all(block(m, 50), 0, 50, 0) && !m.isMusicPlaying());
            m.rewindMusic();
            check("rewind plays from the start again", block(m, 10)[4] == 2 && m.isMusicPlaying());
            m.setMusicVolume(1f);
            m.playMusic(a, false);
            m.awaitSounds();
            block(m, 1024);
            check("a track without loop ends", !m.isMusicPlaying() && all(block(m, 10), 0, 10, 0));
            m.playMusic(a, true);
            m.stopMusic(false);
            check("stopped music", !m.isMusicPlaying() && all(block(m, 10), 0, 10, 0));

            // Too loud together: clipped, not wrapped round.
            m.playEffect(6, loud, false);
            m.playEffect(7, loud, false);
            m.awaitSounds();
            check("the sum is clipped at full scale", all(block(m, 50), 0, 50, Short.MAX_VALUE));
            m.stopAllEffects();

            // Other formats: 8-bit unsigned mono at 22050 Hz comes out stereo at 44100 Hz.
            SoundMixer.Pcm p = SoundMixer.decode(wav("old.wav", 22050, 8, 1, 2205, i -> 8192).toString());
            check("8-bit 22050 Hz becomes 44100 Hz stereo", Math.abs(p.frames - 4410) <= 4
                                                              && Math.abs(p.samples[2000] - 8192) < 300
                                                              && p.samples[2000] == p.samples[2001]);

            // Files that cannot be played: the voice goes, the others play on, one log line each.
            DesktopHost.takeRecords();
            Path junk = dir.resolve("junk.wav");
            Files.write(junk, "this is not a sound".getBytes());
            m.playEffect(8, dir.resolve("missing.wav").toString(), false);
            m.playEffect(9, junk.toString(), true);
            m.playEffect(10, a, false);
            m.awaitSounds();
            check("the playable one plays", all(block(m, 100), 0, 100, 1000));
            m.playEffect(11, junk.toString(), false);
            m.awaitSounds();
            block(m, 10);
            List<String> logged = new ArrayList<>(Arrays.asList(DesktopHost.takeRecords()));
            check("each bad file is told once: " + logged,
                  logged.size() == 2 && logged.get(0).contains("missing.wav") && logged.get(1).contains("junk.wav")
                  && logged.get(1).contains("not a sound file"));
            m.stopAllEffects();

            // A script naming missing file after missing file: kept and told within bounds.
            DesktopHost.takeRecords();
            for (int k = 0; k < SoundMixer.MAX_SOUNDS + 100; k++) {
                m.playEffect(1000 + k, dir.resolve("gone-" + k + ".wav").toString(), false);
                if (k % 50 == 0) {
                    m.awaitSounds();
                    block(m, 10);
                }
            }
            m.awaitSounds();
            block(m, 10);
            int told = DesktopHost.takeRecords().length;
            check("missing files stay bounded (" + m.cachedSounds() + " kept, " + told + " told)",
                  m.cachedSounds() <= SoundMixer.MAX_SOUNDS + 1 && told <= SoundMixer.MAX_SOUNDS + 1 && told > 100);
            m.stopAllEffects();

            // At most MAX_EFFECTS play; the oldest make room.
            for (int id = 100; id < 100 + SoundMixer.MAX_EFFECTS + 8; id++) m.playEffect(id, a, true);
            m.awaitSounds();
            check("no more than " + SoundMixer.MAX_EFFECTS + " effects", m.playingEffects() == SoundMixer.MAX_EFFECTS);
            m.end();
            check("end silences everything", m.playingEffects() == 0 && all(block(m, 10), 0, 10, 0));

            // The calls as the native engine names them.
            SoundMixer n = new SoundMixer();
            TarnwickSound.apply(n, "playEffect", a, 20, 1f);
            TarnwickSound.apply(n, "setEffectsVolume", "", 0, 0.5f);
            TarnwickSound.apply(n, "playBackgroundMusic", b, 0, 0f);
            n.awaitSounds();
            check("calls by name", all(block(n, 100), 0, 100, 2500) && n.isMusicPlaying());
            TarnwickSound.apply(n, "pauseBackgroundMusic", "", 0, 0f);
            TarnwickSound.apply(n, "pauseEffect", "", 20, 0f);
            check("pauses by name", all(block(n, 10), 0, 10, 0));
            DesktopHost.takeRecords();
            TarnwickSound.apply(n, "noSuchCall", "", 0, 0f);
            check("an unknown call is told", DesktopHost.takeRecords().length == 1);
        } finally {
            try (var files = Files.list(dir)) {
                for (Path f : (Iterable<Path>) files::iterator) Files.deleteIfExists(f);
            }
            Files.deleteIfExists(dir);
        }
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
