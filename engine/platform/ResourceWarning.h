#pragma once
// A picture, sheet, frame, font or sound that cannot be had is said once, on one engine log
// line that names it and the script file and line that asked for it:
//   tarnwick: warning: picture "no_such.png" not found (called from game.out:42)
// The caller returns its usual "nothing" (nil, false) as before.
#include <string>

namespace engine {

// `kind` ("picture", "sheet", "font", "sound", ...) and `name` make the resource; `problem`
// says what is wrong with it ("not found" when empty). Later reports of the same resource
// are dropped. Game thread.
void warnMissingResource(const char* kind, const std::string& name, const std::string& problem = "");

// The script position that made the current native call ("file:line"), empty when no script
// is running.
std::string currentScriptLocation();

// A warning line said once per `key` (what is remembered is bounded as above).
void warnOnce(const std::string& key, const std::string& line);

// Forgets what was said, for tests.
void resetResourceWarnings();

} // namespace engine
