#pragma once
// The error screen of a game whose script failed (ScriptFailures): the error, where it was
// raised and the traceback, in place of the screen that froze, for the author who fixes the
// script, saves it and reloads. The host turns it on (the desktop player does, unless it is
// told to keep going); once shown the game is stopped: the director is paused, touches and
// sounds stop, and nothing of the scripts runs again until the app starts anew.
#include "app/ScriptFailures.h"
#include "engine/base/Geometry.h"

namespace engine {
class Scene;
}

class ScriptErrorScreen {
public:
    static void setEnabled(bool on);
    static bool isEnabled();

    // Called by the host between frames: shows the screen when it is on and a failure is
    // waiting. True while it is shown.
    static bool presentIfFailed();
    static bool isShown();
    // The first frame (the director's count) that shows it; 0 while it is not shown.
    static unsigned shownAtFrame();

    // The screen's scene for a report, laid out for a window of `win` points (the design
    // size; any width, 640 points high on both display profiles).
    static engine::Scene* createScene(const ScriptFailures& failures, const engine::Size& win);

    static void reset(); // tests
};
