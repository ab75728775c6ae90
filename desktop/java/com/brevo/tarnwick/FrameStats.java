package com.brevo.tarnwick;

import java.lang.management.ManagementFactory;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Iterator;
import java.util.List;
import java.util.Locale;

/**
 * What --stats prints: the pace of the frames (interval from one frame's end to the next, in a
 * window from one frame on screen to the next), how long the native frame and the showing of
 * it take, the process's CPU time, and for each press the delay until a frame shows a change
 * under the pointer. A block every 600 frames and one for the whole run at the end.
 */
final class FrameStats {
    static final int BLOCK = 600;
    // The start-up's first second (JIT, the first scene, the first files) is counted apart.
    private static final long SETTLE_NANOS = 1_000_000_000L;
    private static final long SLOW_NANOS = 50_000_000L;
    // A press whose effect has not shown after this many frames showed nothing.
    private static final int MAX_FRAMES_TO_EFFECT = 10;

    private final long start = System.nanoTime();
    private final long cpuStart = cpuNanos();
    private long firstFrame = -1, lastEnd = -1;
    // Whole-run figures in histograms of 10 µs steps, so a long session stays small.
    private final Histogram intervals = new Histogram(10_000, 20_000), renders = new Histogram(10_000, 20_000),
                            shows = new Histogram(10_000, 20_000);
    private final long[] block = new long[BLOCK];
    private int inBlock = 0;
    private long slowAfterSettle = 0, maxAfterSettle = 0;
    private long frames = 0;

    private static final class Press {
        final long when;
        final float x, y;
        final int before;
        int frames;

        Press(long when, float x, float y, int before) {
            this.when = when;
            this.x = x;
            this.y = y;
            this.before = before;
        }
    }

    private final List<Press> presses = new ArrayList<>();
    private final Histogram latencies = new Histogram(1_000_000, 10_000); // 1 ms steps
    private int pressesSeen = 0, pressesWithoutChange = 0, maxLatencyFrames = 0;

    /**
     * One frame: when the native frame started and ended, and when it was on screen (or -1).
     * Blocks are numbered by intervals: "frames 600-1200" are the 600 from frame 600 to 1200,
     * counting the first frame as 0.
     */
    void frame(long renderStart, long renderEnd, long shownAt) {
        long end = shownAt >= 0 ? shownAt : renderEnd;
        frames++;
        renders.add(renderEnd - renderStart);
        if (shownAt >= 0) shows.add(shownAt - renderEnd);
        if (firstFrame < 0) firstFrame = end;
        if (lastEnd >= 0) {
            long d = end - lastEnd;
            intervals.add(d);
            block[inBlock++] = d;
            if (end - firstFrame > SETTLE_NANOS) {
                maxAfterSettle = Math.max(maxAfterSettle, d);
                if (d > SLOW_NANOS) {
                    slowAfterSettle++;
                    System.err.println(String.format(Locale.ROOT, "stats: frame %d came %.1f ms after the one before (%.2f s in, native frame %.1f ms)",
                                                     frames, d / 1e6, (end - firstFrame) / 1e9, (renderEnd - renderStart) / 1e6));
                }
            }
        }
        lastEnd = end;
        if (inBlock == BLOCK) {
            long[] sorted = block.clone();
            Arrays.sort(sorted);
            System.err.println(String.format(Locale.ROOT,
                                             "stats: frames %d-%d: interval median %.2f ms, 99th percentile %.2f ms, max %.2f ms",
                                             intervals.count() - BLOCK, intervals.count(), sorted[BLOCK / 2] / 1e6,
                                             sorted[BLOCK * 99 / 100] / 1e6, sorted[BLOCK - 1] / 1e6));
            inBlock = 0;
        }
    }

    /** Frames stop on purpose (the app went to the background): the gap is no interval. */
    void gap() {
        lastEnd = -1;
    }

    /** A press at window point (x, y) at `when` (ms since the epoch), over pixel `before`. */
    void pressed(long when, float x, float y, int before) {
        pressesSeen++;
        presses.add(new Press(when, x, y, before));
    }

    /** A new frame is on screen; `window` tells what lies under each pending press now. */
    void shown(DesktopWindow window) {
        long now = System.currentTimeMillis();
        for (Iterator<Press> it = presses.iterator(); it.hasNext();) {
            Press p = it.next();
            p.frames++;
            if (window.pixelAt(p.x, p.y) != p.before) {
                latencies.add(Math.max(0, now - p.when) * 1_000_000);
                maxLatencyFrames = Math.max(maxLatencyFrames, p.frames);
                it.remove();
            } else if (p.frames >= MAX_FRAMES_TO_EFFECT) {
                pressesWithoutChange++;
                it.remove();
            }
        }
    }

    String summary() {
        StringBuilder b = new StringBuilder();
        b.append("stats: ").append(frames).append(" frames: ").append(intervals.describe("interval"));
        b.append(String.format(Locale.ROOT, "; after the first second: max %.2f ms, %d over 50 ms",
                               maxAfterSettle / 1e6, slowAfterSettle));
        b.append("\nstats: ").append(renders.describe("native frame"));
        if (shows.count() > 0) b.append("; ").append(shows.describe("showing it"));
        double wall = (System.nanoTime() - start) / 1e9;
        long cpu = cpuNanos();
        if (cpu >= 0 && cpuStart >= 0)
            b.append(String.format(Locale.ROOT, "\nstats: cpu %.2f s in %.2f s (%.2f cores)", (cpu - cpuStart) / 1e9, wall,
                                   (cpu - cpuStart) / 1e9 / wall));
        if (pressesSeen > 0) {
            b.append("\nstats: input: ").append(pressesSeen).append(" presses");
            if (latencies.count() > 0)
                b.append(", ").append(latencies.count()).append(" changed the picture under the pointer: ")
                 .append(latencies.describe("latency")).append(", at most ").append(maxLatencyFrames)
                 .append(" frames after the event");
            if (pressesWithoutChange > 0)
                b.append(", ").append(pressesWithoutChange).append(" changed nothing there within ")
                 .append(MAX_FRAMES_TO_EFFECT).append(" frames");
        }
        return b.toString();
    }

    private static long cpuNanos() {
        try {
            java.lang.management.OperatingSystemMXBean os = ManagementFactory.getOperatingSystemMXBean();
            if (os instanceof com.sun.management.OperatingSystemMXBean)
                return ((com.sun.management.OperatingSystemMXBean) os).getProcessCpuTime();
        } catch (RuntimeException | LinkageError e) {
            // not offered by this runtime
        }
        return -1;
    }

    /** Counts of nanosecond values in equal steps; values past the last step count in it. */
    static final class Histogram {
        private final long step;
        private final long[] counts;
        private long n, max;

        Histogram(long stepNanos, int steps) {
            step = stepNanos;
            counts = new long[steps];
        }

        void add(long v) {
            v = Math.max(0, v);
            counts[(int) Math.min(counts.length - 1, v / step)]++;
            n++;
            max = Math.max(max, v);
        }

        long count() {
            return n;
        }

        /** The value below which the fraction q of the counts lie, to one step (the middle of it). */
        long percentile(double q) {
            long want = (long) Math.floor(q * n), seen = 0;
            for (int i = 0; i < counts.length; i++) {
                seen += counts[i];
                if (seen > want) return Math.min(max, i * step + step / 2);
            }
            return max;
        }

        String describe(String what) {
            if (n == 0) return "no " + what;
            return String.format(Locale.ROOT, "%s median %.2f ms, 99th percentile %.2f ms, max %.2f ms", what,
                                 percentile(0.5) / 1e6, percentile(0.99) / 1e6, max / 1e6);
        }
    }
}
