package com.brevo.tarnwick;

import java.util.List;

/**
 * The window's mouse as a phone's touches: the left button is finger 0; with Ctrl held at the
 * press a second finger (1) follows, mirrored about the window's centre, for pinches. Moves
 * that arrive within one frame are handed over as one, the newest, as a phone batches them.
 */
final class WindowTouches {
    /** Where touches go: the renderer's touch entry points, in window pixels from the top-left. */
    interface Sink {
        void began(int id, float x, float y);
        void moved(int[] ids, float[] xs, float[] ys);
        void ended(int id, float x, float y);
    }

    /** The touch entry points a phone's renderer calls. */
    static final Sink NATIVE = new Sink() {
        @Override
        public void began(int id, float x, float y) {
            TarnwickRenderer.nativeTouchesBegin(id, x, y);
        }

        @Override
        public void moved(int[] ids, float[] xs, float[] ys) {
            TarnwickRenderer.nativeTouchesMove(ids, xs, ys);
        }

        @Override
        public void ended(int id, float x, float y) {
            TarnwickRenderer.nativeTouchesEnd(id, x, y);
        }
    };

    private final Sink sink;
    private final int width, height;
    private boolean pinching;
    private float[] fingers; // x0, y0, x1, y1 while pinching

    WindowTouches(Sink sink, int width, int height) {
        this.sink = sink;
        this.width = width;
        this.height = height;
    }

    /** Both fingers while a pinch is down, else null. */
    float[] fingers() {
        return fingers;
    }

    /**
     * Hands over the touches among `events` (others are skipped), in order. `pressed` hears
     * of each press first, while the frame on screen is still the one before it.
     */
    void apply(List<DesktopWindow.Event> events, java.util.function.Consumer<DesktopWindow.Event> pressed) {
        DesktopWindow.Event move = null;
        for (DesktopWindow.Event e : events) {
            if (e.kind == DesktopWindow.Event.Kind.DRAG) {
                move = e;
                continue;
            }
            if (move != null) touch(move);
            move = null;
            if (e.kind == DesktopWindow.Event.Kind.PRESS && pressed != null) pressed.accept(e);
            touch(e);
        }
        if (move != null) touch(move);
    }

    private void touch(DesktopWindow.Event e) {
        // The mirror image of a pixel about the centre is a pixel too.
        float mx = width - 1 - e.x, my = height - 1 - e.y;
        switch (e.kind) {
            case PRESS:
                sink.began(0, e.x, e.y);
                pinching = e.pinch;
                if (pinching) {
                    sink.began(1, mx, my);
                    fingers = new float[] {e.x, e.y, mx, my};
                }
                break;
            case DRAG:
                if (pinching) {
                    sink.moved(new int[] {0, 1}, new float[] {e.x, mx}, new float[] {e.y, my});
                    fingers = new float[] {e.x, e.y, mx, my};
                } else {
                    sink.moved(new int[] {0}, new float[] {e.x}, new float[] {e.y});
                }
                break;
            case RELEASE:
                sink.ended(0, e.x, e.y);
                if (pinching) sink.ended(1, mx, my);
                pinching = false;
                fingers = null;
                break;
            default:
                break;
        }
    }
}
