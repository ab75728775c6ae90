#pragma once
// The app's name on a desktop, handed to the engine at start: its writable folder defaults to
// $TARNWICK_HOME, else $XDG_DATA_HOME/tarnwick/, else ~/.local/share/tarnwick/.
constexpr const char* kAppName = "tarnwick";
