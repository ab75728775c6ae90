#pragma once
// The app inside the engine: picks the display set-up for the screen, creates the Lua host and
// hands over to the update scene.
#include "engine/base/Geometry.h"
#include "engine/director/GLView.h"

// One display set-up. Field order and sizes are fixed: the text fields are zero-terminated.
struct DisplayProfile {
    engine::Size resourceSize; // the art's size; not read at start-up
    engine::Size designSize;
    float contentScale;
    char layoutSuffix[100];      // published to Lua as "gLuaCCBExtension"
    char resourceDirectory[100]; // where the engine looks for art
};

extern const DisplayProfile kDisplayProfileStandard; // 960 x 640, exact fit
extern const DisplayProfile kDisplayProfileWide;     // 1136 x 640, no border

// height/width above 0.6 (both as 32-bit floats) takes the standard profile with exact fit;
// anything else the wide profile with no border.
void chooseDisplayProfile(const engine::Size& window, DisplayProfile& profile, engine::ResolutionPolicy& policy);

// The platform entry points call its handlers: launch once, then background and foreground.
class GameApplication {
public:
    GameApplication();
    virtual ~GameApplication();

    virtual bool applicationDidFinishLaunching();
    virtual void applicationDidEnterBackground();
    virtual void applicationWillEnterForeground();
    // No remote notifications on this platform.
    virtual void didRegisterForRemoteNotificationsWithDeviceToken(const char* token);
};
