package com.brevo.tarnwick;

import java.awt.BasicStroke;
import java.awt.Canvas;
import java.awt.Color;
import java.awt.Dimension;
import java.awt.EventQueue;
import java.awt.Font;
import java.awt.FontMetrics;
import java.awt.Frame;
import java.awt.Graphics;
import java.awt.Graphics2D;
import java.awt.Point;
import java.awt.RenderingHints;
import java.awt.Toolkit;
import java.awt.event.InputEvent;
import java.awt.event.KeyAdapter;
import java.awt.event.KeyEvent;
import java.awt.event.MouseAdapter;
import java.awt.event.MouseEvent;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.awt.image.BufferedImage;
import java.awt.image.DataBufferInt;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ConcurrentLinkedQueue;

/**
 * The desktop window, owned by the Java part as a phone's activity owns its surface. It shows
 * the software renderer's frames, scaled to the window with the picture's proportions kept,
 * and turns mouse and keys into events for the game thread, which alone talks to the native
 * core.
 *
 * Each frame arrives as the renderer's own pixels in a direct buffer and goes into the
 * window's image with one bulk copy: the image is TYPE_INT_BGR, whose 0x00BBGGRR words are
 * the renderer's R, G, B, A bytes read as little-endian ints, so nothing is converted in Java.
 */
final class DesktopWindow {
    /** What the window saw, in window pixels of the --window size (top-left origin). */
    static final class Event {
        enum Kind { PRESS, DRAG, RELEASE, KEY, CLOSE }

        final Kind kind;
        final float x, y;
        final boolean pinch; // a second finger mirrored about the centre
        final int key;
        final long when; // the event's time, ms since the epoch

        Event(Kind kind, float x, float y, boolean pinch, int key, long when) {
            this.kind = kind;
            this.x = x;
            this.y = y;
            this.pinch = pinch;
            this.key = key;
            this.when = when;
        }
    }

    private final int width, height; // the GL view's frame size: fixed at start, as on a phone
    private final String title;
    private final Frame frame;
    private final View view;
    private final ConcurrentLinkedQueue<Event> events = new ConcurrentLinkedQueue<>();

    // Written by the game thread, read by the painting thread on expose; a torn repaint is
    // mended by the next frame.
    private volatile BufferedImage image;
    private int[] imagePixels;
    private volatile int vpX, vpY, vpW, vpH;
    private volatile float[] fingers; // drawn over the picture while pinching: x0, y0, x1, y1
    private volatile boolean paused;  // in the background: the frame dimmed, "Paused" over it

    /** A message box of the engine, shown over the frame for a while (the app goes on under it). */
    static final class Notice {
        final String title, text;
        final long until; // System.currentTimeMillis() when it goes

        Notice(String title, String text, long until) {
            this.title = title;
            this.text = text;
            this.until = until;
        }
    }
    // Long enough to read two lines; a box that keeps coming stays up.
    static final long NOTICE_MILLIS = 6000;
    static final int MAX_NOTICES = 3;
    private volatile List<Notice> notices = new ArrayList<>();

    private DesktopWindow(int width, int height, String title, Point at) {
        this.width = width;
        this.height = height;
        this.title = title;
        this.vpW = width;
        this.vpH = height;
        frame = new Frame(title);
        view = new View();
        view.setPreferredSize(new Dimension(width, height));
        view.setBackground(Color.BLACK);
        view.setFocusable(true);
        view.setFocusTraversalKeysEnabled(false);
        frame.add(view);
        frame.setBackground(Color.BLACK);
        frame.setResizable(true);
        frame.pack();
        if (at != null) frame.setLocation(at);
        else frame.setLocationRelativeTo(null);

        MouseAdapter mouse = new MouseAdapter() {
            private boolean down, pinch;

            @Override
            public void mousePressed(MouseEvent e) {
                if (e.getButton() != MouseEvent.BUTTON1 || down) return;
                float[] p = toWindow(e.getX(), e.getY(), false);
                if (p == null) return; // in the bars beside the picture
                down = true;
                pinch = (e.getModifiersEx() & InputEvent.CTRL_DOWN_MASK) != 0;
                events.add(new Event(Event.Kind.PRESS, p[0], p[1], pinch, 0, e.getWhen()));
            }

            @Override
            public void mouseDragged(MouseEvent e) {
                if (!down) return;
                float[] p = toWindow(e.getX(), e.getY(), true);
                events.add(new Event(Event.Kind.DRAG, p[0], p[1], pinch, 0, e.getWhen()));
            }

            @Override
            public void mouseReleased(MouseEvent e) {
                if (e.getButton() != MouseEvent.BUTTON1 || !down) return;
                down = false;
                float[] p = toWindow(e.getX(), e.getY(), true);
                events.add(new Event(Event.Kind.RELEASE, p[0], p[1], pinch, 0, e.getWhen()));
            }
        };
        view.addMouseListener(mouse);
        view.addMouseMotionListener(mouse);
        KeyAdapter keys = new KeyAdapter() {
            @Override
            public void keyPressed(KeyEvent e) {
                events.add(new Event(Event.Kind.KEY, 0, 0, false, e.getKeyCode(), e.getWhen()));
            }
        };
        view.addKeyListener(keys);
        frame.addKeyListener(keys);
        frame.addWindowListener(new WindowAdapter() {
            @Override
            public void windowClosing(WindowEvent e) {
                events.add(new Event(Event.Kind.CLOSE, 0, 0, false, 0, System.currentTimeMillis()));
            }

            @Override
            public void windowActivated(WindowEvent e) {
                view.requestFocusInWindow();
            }

            // Keys work from the start: the new window asks for the keyboard as it appears,
            // rather than waiting for the first click.
            @Override
            public void windowOpened(WindowEvent e) {
                takeFocus();
            }
        });
    }

    private void takeFocus() {
        frame.toFront();
        frame.requestFocus();
        view.requestFocus();
    }

    /** Opens the window (on the AWT thread) and returns once it is on screen. */
    static DesktopWindow open(int width, int height, String title, Point at) throws Exception {
        Opener o = new Opener(width, height, title, at);
        EventQueue.invokeAndWait(o);
        return o.made;
    }

    // A class rather than a lambda: no method-handle machinery on the way to the first frame.
    private static final class Opener implements Runnable {
        final int width, height;
        final String title;
        final Point at;
        DesktopWindow made;

        Opener(int width, int height, String title, Point at) {
            this.width = width;
            this.height = height;
            this.title = title;
            this.at = at;
        }

        @Override
        public void run() {
            made = new DesktopWindow(width, height, title, at);
            made.frame.setVisible(true);
            made.takeFocus();
        }
    }

    /** The events since the last call, oldest first. */
    List<Event> takeEvents() {
        List<Event> out = new ArrayList<>();
        for (Event e; (e = events.poll()) != null;) out.add(e);
        return out;
    }

    void setTitleSuffix(String suffix) {
        EventQueue.invokeLater(() -> frame.setTitle(suffix.isEmpty() ? title : title + " " + suffix));
    }

    Point location() {
        try {
            return frame.getLocationOnScreen();
        } catch (RuntimeException e) {
            return null;
        }
    }

    void close() {
        EventQueue.invokeLater(frame::dispose);
    }

    /**
     * Shows a frame: `pixels` holds w x h RGBA pixels, rows from the top; the picture covers
     * (x, y, pw, ph) of the window's pixels. Game thread.
     */
    void show(ByteBuffer pixels, int w, int h, int x, int y, int pw, int ph) {
        BufferedImage img = image;
        if (img == null || img.getWidth() != w || img.getHeight() != h) {
            img = new BufferedImage(w, h, BufferedImage.TYPE_INT_BGR);
            imagePixels = ((DataBufferInt) img.getRaster().getDataBuffer()).getData();
        }
        pixels.order(ByteOrder.LITTLE_ENDIAN).asIntBuffer().get(imagePixels, 0, w * h);
        vpX = x;
        vpY = y;
        vpW = pw;
        vpH = ph;
        image = img;
        Graphics g = view.getGraphics();
        if (g == null) return;
        try {
            view.draw(g);
        } finally {
            g.dispose();
        }
        Toolkit.getDefaultToolkit().sync();
    }

    /** The picture's pixel (image coordinates) under a window point, or -1 outside it. */
    int pixelAt(float x, float y) {
        BufferedImage img = image;
        if (img == null || vpW <= 0 || vpH <= 0) return -1;
        int ix = (int) ((x - vpX) * img.getWidth() / vpW), iy = (int) ((y - vpY) * img.getHeight() / vpH);
        if (ix < 0 || iy < 0 || ix >= img.getWidth() || iy >= img.getHeight()) return -1;
        return imagePixels[iy * img.getWidth() + ix];
    }

    void setFingers(float[] xy) {
        fingers = xy;
    }

    /** Dims the frame and says "Paused" (P); the frame on screen stays as it was. */
    void setPaused(boolean on) {
        paused = on;
        view.repaint();
    }

    /**
     * Message boxes from TarnwickRenderer.nativeMessageBoxes (five texts each) go up over the
     * frame, newest first; returns the number of the newest one.
     */
    long addMessageBoxes(String[] boxes, long last) {
        long now = System.currentTimeMillis();
        List<Notice> next = new ArrayList<>();
        for (int k = 0; k + 4 < boxes.length; k += 5) {
            String text = boxes[k + 1];
            if (!boxes[k + 2].isEmpty()) text = boxes[k + 2]; // the author's words, when there are some
            else if (!boxes[k + 3].isEmpty()) text += " (while " + boxes[k + 3] + " ran)";
            next.add(0, new Notice(boxes[k], text, now + NOTICE_MILLIS));
            try {
                last = Math.max(last, Long.parseLong(boxes[k + 4]));
            } catch (NumberFormatException e) {
                // the boxes are still shown; the next call asks from the same place
            }
        }
        for (Notice n : notices)
            if (n.until > now) next.add(n);
        notices = next.size() > MAX_NOTICES ? new ArrayList<>(next.subList(0, MAX_NOTICES)) : next;
        return last;
    }

    // The window's scale and the picture area's offset: the --window area fits the view,
    // proportions kept, centred.
    private double scale() {
        return Math.min(view.getWidth() / (double) width, view.getHeight() / (double) height);
    }

    // View pixels to window pixels; null outside the window area unless clamped (a drag that
    // leaves the window keeps its finger on the edge).
    private float[] toWindow(int vx, int vy, boolean clamp) {
        double s = scale();
        if (!(s > 0)) return clamp ? new float[] {0, 0} : null;
        double ox = (view.getWidth() - width * s) / 2, oy = (view.getHeight() - height * s) / 2;
        double x = (vx + 0.5 - ox) / s, y = (vy + 0.5 - oy) / s;
        if (!clamp && (x < 0 || y < 0 || x >= width || y >= height)) return null;
        x = Math.max(0, Math.min(width - 1, x));
        y = Math.max(0, Math.min(height - 1, y));
        return new float[] {(float) Math.floor(x), (float) Math.floor(y)};
    }

    private final class View extends Canvas {
        private static final long serialVersionUID = 1L;

        @Override
        public void update(Graphics g) {
            draw(g); // no clearing first: that would flicker
        }

        @Override
        public void paint(Graphics g) {
            draw(g);
        }

        void draw(Graphics g0) {
            Graphics2D g = (Graphics2D) g0;
            BufferedImage img = image;
            int cw = getWidth(), ch = getHeight();
            double s = scale();
            int ox = (int) Math.round((cw - width * s) / 2), oy = (int) Math.round((ch - height * s) / 2);
            int x0 = ox + (int) Math.round(vpX * s), y0 = oy + (int) Math.round(vpY * s);
            int x1 = ox + (int) Math.round((vpX + vpW) * s), y1 = oy + (int) Math.round((vpY + vpH) * s);
            g.setColor(Color.BLACK);
            if (img == null) {
                g.fillRect(0, 0, cw, ch);
                return;
            }
            // The bars around the picture, when there are any.
            if (y0 > 0) g.fillRect(0, 0, cw, y0);
            if (y1 < ch) g.fillRect(0, y1, cw, ch - y1);
            if (x0 > 0) g.fillRect(0, y0, x0, y1 - y0);
            if (x1 < cw) g.fillRect(x1, y0, cw - x1, y1 - y0);
            if (x1 - x0 == img.getWidth() && y1 - y0 == img.getHeight()) {
                g.drawImage(img, x0, y0, null);
            } else {
                g.setRenderingHint(RenderingHints.KEY_INTERPOLATION, RenderingHints.VALUE_INTERPOLATION_BILINEAR);
                g.drawImage(img, x0, y0, x1, y1, 0, 0, img.getWidth(), img.getHeight(), null);
            }
            drawNotices(g, x0, y0, x1 - x0);
            if (paused) drawPaused(g, x0, y0, x1 - x0, y1 - y0);
            float[] f = fingers;
            if (f != null) {
                g.setColor(new Color(255, 255, 255, 180));
                g.setStroke(new BasicStroke(2f));
                g.setRenderingHint(RenderingHints.KEY_ANTIALIASING, RenderingHints.VALUE_ANTIALIAS_ON);
                for (int k = 0; k + 1 < f.length; k += 2) {
                    int cx = ox + (int) Math.round(f[k] * s), cy = oy + (int) Math.round(f[k + 1] * s);
                    g.drawOval(cx - 12, cy - 12, 24, 24);
                }
            }
        }

        // Half the light taken off the picture, and the word in its middle.
        private void drawPaused(Graphics2D g, int x, int y, int w, int h) {
            g.setColor(new Color(0, 0, 0, 128));
            g.fillRect(x, y, w, h);
            g.setRenderingHint(RenderingHints.KEY_TEXT_ANTIALIASING, RenderingHints.VALUE_TEXT_ANTIALIAS_ON);
            int size = Math.max(12, h / 10);
            g.setFont(new Font(Font.SANS_SERIF, Font.BOLD, size));
            FontMetrics m = g.getFontMetrics();
            String word = "Paused";
            g.setColor(Color.WHITE);
            g.drawString(word, x + (w - m.stringWidth(word)) / 2, y + h / 2 + m.getAscent() / 3);
            g.setFont(new Font(Font.SANS_SERIF, Font.PLAIN, Math.max(10, size / 3)));
            FontMetrics small = g.getFontMetrics();
            String hint = "P brings the game back";
            g.drawString(hint, x + (w - small.stringWidth(hint)) / 2, y + h / 2 + m.getAscent() / 3 + small.getHeight() * 3 / 2);
        }

        // The message boxes still up, in a column at the picture's top left: title, then text.
        private void drawNotices(Graphics2D g, int x, int y, int w) {
            List<Notice> list = notices;
            long now = System.currentTimeMillis();
            int size = Math.max(11, w / 64);
            Font bold = new Font(Font.SANS_SERIF, Font.BOLD, size), plain = new Font(Font.SANS_SERIF, Font.PLAIN, size);
            g.setRenderingHint(RenderingHints.KEY_TEXT_ANTIALIASING, RenderingHints.VALUE_TEXT_ANTIALIAS_ON);
            int top = y + size;
            int boxW = Math.min(w - 2 * size, size * 44);
            for (Notice n : list) {
                if (n.until <= now) continue;
                g.setFont(plain);
                List<String> lines = wrapText(n.text, g.getFontMetrics(), boxW - 2 * size);
                int lineH = g.getFontMetrics().getHeight();
                int boxH = lineH * (lines.size() + 1) + size;
                g.setColor(new Color(20, 20, 28, 220));
                g.fillRoundRect(x + size, top, boxW, boxH, size, size);
                g.setColor(new Color(230, 80, 70));
                g.fillRect(x + size, top + size / 2, 4, boxH - size);
                g.setFont(bold);
                g.setColor(new Color(255, 210, 120));
                int ty = top + size / 2 + g.getFontMetrics().getAscent();
                g.drawString(n.title, x + 2 * size, ty);
                g.setFont(plain);
                g.setColor(Color.WHITE);
                for (String l : lines) {
                    ty += lineH;
                    g.drawString(l, x + 2 * size, ty);
                }
                top += boxH + size / 2;
            }
        }
    }

    // Words onto lines no wider than `width`; a word longer than a line gets a line of its own.
    static List<String> wrapText(String text, FontMetrics m, int width) {
        List<String> out = new ArrayList<>();
        StringBuilder line = new StringBuilder();
        for (String word : text.split(" ")) {
            if (line.length() > 0 && m.stringWidth(line + " " + word) > width) {
                out.add(line.toString());
                line.setLength(0);
            }
            if (line.length() > 0) line.append(' ');
            line.append(word);
        }
        if (line.length() > 0) out.add(line.toString());
        return out;
    }
}
