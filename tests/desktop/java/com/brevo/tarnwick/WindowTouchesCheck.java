package com.brevo.tarnwick;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The window's mouse as touches, without a window: one finger, moves batched per frame, the
 * mirrored second finger of a pinch. Prints "N passed, N failed".
 */
public final class WindowTouchesCheck {
    private WindowTouchesCheck() {}

    private static int passed, failed;

    private static void check(String name, Object got, Object want) {
        if (got.equals(want)) {
            passed++;
        } else {
            failed++;
            System.out.println("FAIL: " + name + "\n  got:  " + got + "\n  want: " + want);
        }
    }

    private static final class Log implements WindowTouches.Sink {
        final List<String> calls = new ArrayList<>();

        @Override
        public void began(int id, float x, float y) {
            calls.add("began " + id + " " + (int) x + "," + (int) y);
        }

        @Override
        public void moved(int[] ids, float[] xs, float[] ys) {
            StringBuilder b = new StringBuilder("moved");
            for (int k = 0; k < ids.length; k++) b.append(' ').append(ids[k]).append(' ').append((int) xs[k]).append(',').append((int) ys[k]);
            calls.add(b.toString());
        }

        @Override
        public void ended(int id, float x, float y) {
            calls.add("ended " + id + " " + (int) x + "," + (int) y);
        }
    }

    private static DesktopWindow.Event ev(DesktopWindow.Event.Kind kind, int x, int y, boolean pinch) {
        return new DesktopWindow.Event(kind, x, y, pinch, 0, 0);
    }

    public static void main(String[] args) {
        final DesktopWindow.Event.Kind press = DesktopWindow.Event.Kind.PRESS, drag = DesktopWindow.Event.Kind.DRAG,
                                       release = DesktopWindow.Event.Kind.RELEASE;

        // One finger; the moves of one frame become one, the newest.
        Log log = new Log();
        WindowTouches t = new WindowTouches(log, 960, 640);
        List<String> pressed = new ArrayList<>();
        t.apply(List.of(ev(press, 700, 258, false), ev(drag, 650, 258, false), ev(drag, 600, 260, false)),
                e -> pressed.add("press " + (int) e.x));
        t.apply(List.of(ev(drag, 550, 261, false), ev(release, 540, 262, false)), null);
        check("a drag", log.calls, List.of("began 0 700,258", "moved 0 600,260", "moved 0 550,261", "ended 0 540,262"));
        check("a press is told first", pressed, List.of("press 700"));

        // A release between moves keeps them apart, in order.
        log.calls.clear();
        t.apply(List.of(ev(press, 10, 10, false), ev(drag, 20, 10, false), ev(release, 30, 10, false),
                        ev(press, 40, 40, false), ev(drag, 50, 40, false), ev(drag, 60, 40, false)), null);
        check("two touches in one frame", log.calls,
              List.of("began 0 10,10", "moved 0 20,10", "ended 0 30,10", "began 0 40,40", "moved 0 60,40"));
        t.apply(List.of(ev(release, 60, 40, false)), null);

        // Ctrl at the press: a second finger mirrored about the centre, both moved and lifted.
        log.calls.clear();
        t.apply(List.of(ev(press, 380, 220, true)), null);
        check("a pinch's fingers are shown", Arrays.toString(t.fingers()), "[380.0, 220.0, 579.0, 419.0]");
        t.apply(List.of(ev(drag, 300, 200, true), ev(release, 280, 190, true)), null);
        check("a pinch", log.calls, List.of("began 0 380,220", "began 1 579,419", "moved 0 300,200 1 659,439",
                                           "ended 0 280,190", "ended 1 679,449"));
        check("and its fingers gone", String.valueOf(t.fingers()), "null");

        // Without Ctrl the next touch is one finger again.
        log.calls.clear();
        t.apply(List.of(ev(press, 5, 5, false), ev(release, 5, 5, false)), null);
        check("one finger after a pinch", log.calls, List.of("began 0 5,5", "ended 0 5,5"));

        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
