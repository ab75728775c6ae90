#!/usr/bin/env bash
# The player's window for real, under Xvfb: the window's size, keys from the start (the window
# takes the focus), real pointer events on a lobby machine, the buy button and SPIN (xdotool),
# the screens they lead to and the purchase in the log, P dimming the frame and saying Paused,
# a capture of the window (ImageMagick's import) against the renderer's own frame, the picture
# scaled with the window, sound reaching the audio device, F5 bringing an edited script, Esc
# quitting with 0; then a script that fails: the error screen, a message box over it, and F5
# after the fix bringing the game. No display, no pass.
# Usage: test_window.sh PLAYER DEVSERVER EXAMPLES_DIR
set -u
PLAYER=$1 DEVSERVER=$2 EXAMPLES=$3
TMP=$(mktemp -d)
PIDS=()
# shellcheck disable=SC2317  # called through the trap
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT

report() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}
fail_now() { # a step the rest depends on failed
  echo "FAIL: $1"
  failed=$((failed + 1))
  for f in err out devserver.log xvfb.log; do [ -s "$TMP/$f" ] && { echo "--- $f"; tail -40 "$TMP/$f"; }; done
  report
}
# shellcheck source=tests/check.sh
. "$(dirname "$0")/../check.sh"
# wait_for FILE REGEX [SECONDS]: until a line of FILE matches.
wait_for() {
  local i
  for ((i = 0; i < ${3:-60} * 10; i++)); do
    grep -qE -- "$2" "$1" 2>/dev/null && return 0
    kill -0 "$PLAYER_PID" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
count() { grep -cE -- "$2" "$1" 2>/dev/null; }

for tool in Xvfb xdotool import compare xwininfo python3; do
  command -v "$tool" >/dev/null || fail_now "no $tool: the window test needs xvfb, xdotool, imagemagick and x11-utils (scripts/bootstrap.sh)"
done

# The keys are in the help.
"$PLAYER" --help >"$TMP/out" 2>&1
check "--help lists --show and the window's keys" grep -q -- '--show' "$TMP/out"
check "--help lists F5" grep -q 'F5 reload' "$TMP/out"

# Without a display the window is refused, with a reason and exit code 1.
DISPLAY='' "$PLAYER" --show --frames 1 --writable "$TMP/nodisplay" >"$TMP/out" 2>"$TMP/err" </dev/null
rc=$?
check "no display: exit code 1 (got $rc)" test "$rc" = 1
check "no display: says so" grep -q '^tarnwick-player: --show cannot open a window' "$TMP/err"

# A display of our own, on a number the server picks.
exec 3>"$TMP/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$TMP/xvfb.log" 2>&1 &
PIDS+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$TMP/display" ] && break; sleep 0.1; done
[ -s "$TMP/display" ] || fail_now "no display could be made: Xvfb did not start"
DISPLAY=":$(head -1 "$TMP/display")"
export DISPLAY
xwininfo -root >/dev/null 2>&1 || fail_now "no display could be made: $DISPLAY does not answer"

# The sample's repository, a copy the test may edit, served with --watch.
cp -r "$EXAMPLES/content" "$TMP/repo"
"$DEVSERVER" --root "$TMP/repo" --port 0 --port-file "$TMP/port" --watch >"$TMP/devserver.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do [ -s "$TMP/port" ] && break; sleep 0.05; done
[ -s "$TMP/port" ] || fail_now "the devserver did not start"

# The audio device: ALSA's default output written to a file, at the pace the mixer keeps.
mkdir -p "$TMP/audio"
printf 'pcm.!default { type file slave.pcm "null" file "%s" format "raw" }\n' "$TMP/sound.raw" >"$TMP/audio/.asoundrc"

HOME="$TMP/audio" "$PLAYER" --show --stats --verbose --writable "$TMP/home" --assets "$EXAMPLES/assets" \
  --update-server "http://127.0.0.1:$(cat "$TMP/port")" >"$TMP/out" 2>"$TMP/err" </dev/null &
PLAYER_PID=$!
PIDS+=("$PLAYER_PID")

window() { timeout 60 xdotool search --sync --onlyvisible --name '^Tarnwick ' 2>/dev/null | head -1; }
WID=$(window)
[ -n "$WID" ] || fail_now "no window appeared"
geometry=$(xwininfo -id "$WID")
check "the window is the --window size" grep -qE 'Width: 960$' <<<"$geometry"
check "the window is the --window size (height)" grep -qE 'Height: 640$' <<<"$geometry"

# Keys go to the window under the pointer (no window manager here).
key() {
  xdotool mousemove --window "$WID" 5 5
  xdotool key "$1"
}
click() { xdotool mousemove --window "$WID" "$1" "$2" click 1; }
capture() { import -window "$WID" "$1"; }
differing() { compare -metric AE "$1" "$2" null: 2>&1 | awk '{print int($1)}'; }
# differing_in GEOMETRY A B [FUZZ]: the same, over a part of both pictures.
differing_in() {
  convert "$2" -crop "$1" +repage "$TMP/crop-a.png"
  convert "$3" -crop "$1" +repage "$TMP/crop-b.png"
  compare -metric AE -fuzz "${4:-0}" "$TMP/crop-a.png" "$TMP/crop-b.png" null: 2>&1 | awk '{print int($1)}'
}

wait_for "$TMP/out" '^sample: lobby shown' || fail_now "the lobby did not show"
sleep 0.3
# No click yet and the pointer off the window: a key still reaches it.
xdotool mousemove 1 1
xdotool key s
check "keys work before any click (the window took the focus)" wait_for "$TMP/out" '^screenshot: .*/screenshots/frame-' 10
capture "$TMP/lobby.png"

# A machine, clicked with the real pointer, opens its screen.
click 480 258
check "a click on the machine in the middle opens it" wait_for "$TMP/out" '^sample: machine 2 \(Fruit Fiesta\) opened'
sleep 0.5
capture "$TMP/machine.png"
check "the screen changed (more than a third of the pixels)" test "$(differing "$TMP/lobby.png" "$TMP/machine.png")" -gt 200000

# The buy button opens the store screen; a price, confirmed, goes to the store, and the server
# credits the coins.
click 115 560
check "the buy button shows the store's products" wait_for "$TMP/out" '^sample: store products 3'
sleep 0.3
click 700 220
check "a price asks to confirm" wait_for "$TMP/out" '^sample: purchase .* asks to confirm'
click 385 384
check "the confirmed purchase reaches the store" wait_for "$TMP/err" '^I/JavaJniLibs: purchaseProduct: '
check "the purchase is credited" wait_for "$TMP/out" '^sample: purchase .* credited [0-9]+ balance'
click 845 560
check "SPIN spins" wait_for "$TMP/out" '^sample: spin 1 bet'

# Held in the background (P), the frame on screen is the renderer's own, at half its light, with
# "Paused" in its middle; S saves the renderer's frame as it is.
shots=$(count "$TMP/out" '^screenshot: .*/screenshots/frame-')
key p
check "P sends the app to the background" wait_for "$TMP/err" '^tarnwick-player: to the background at frame'
key s
for _ in $(seq 100); do [ "$(count "$TMP/out" '^screenshot: .*/screenshots/frame-')" -gt "$shots" ] && break; sleep 0.1; done
SHOT=$(grep -E '^screenshot: .*/screenshots/frame-' "$TMP/out" | tail -1 | sed 's/^screenshot: //')
check "S saves the frame on screen into the writable folder's screenshots" test -s "$TMP/home/screenshots/$(basename "$SHOT")"
sleep 0.3
capture "$TMP/window.png"
convert "$SHOT" -evaluate multiply 0.498 "$TMP/dimmed.png"
dimmed_off=$(compare -metric AE -fuzz 2% "$TMP/window.png" "$TMP/dimmed.png" null: 2>&1 | awk '{print int($1)}')
check "paused, the window shows the frame dimmed (pixels off: $dimmed_off)" test "$dimmed_off" -lt 20000
check "and says Paused over it" test "$dimmed_off" -gt 500
middle_off=$(differing_in 960x200+0+0 "$TMP/window.png" "$TMP/dimmed.png" 2%)
check "the word is in the middle, the top of the frame is the frame (off: $middle_off)" test "$middle_off" -lt 50

# Resized, the window shows the same picture scaled.
xdotool windowsize "$WID" 480 320
sleep 0.5
capture "$TMP/half.png"
convert "$TMP/dimmed.png" -resize 480x320\! "$TMP/half-expected.png"
convert "$TMP/half.png" -crop 480x100+0+0 +repage "$TMP/half-top.png"
convert "$TMP/half-expected.png" -crop 480x100+0+0 +repage "$TMP/half-expected-top.png"
rmse=$(compare -metric RMSE "$TMP/half-top.png" "$TMP/half-expected-top.png" null: 2>&1 | sed -E 's/.*\((.*)\).*/\1/')
check "the picture follows the window's size (RMSE $rmse)" awk -v e="$rmse" 'BEGIN { exit !(e < 0.05) }'
key p
check "P brings it back" wait_for "$TMP/err" '^tarnwick-player: back in the foreground'
# A click on the scaled picture lands where it shows: LOBBY, at half its place.
click 45 22
check "a click on the scaled window reaches the button under it" wait_for "$TMP/out" '^sample: machine 2 left after'
xdotool windowsize "$WID" 960 640
key g
check "G: the GL context is made again" wait_for "$TMP/err" '^tarnwick-player: GL context lost at frame'

# What was heard: the buttons, the reels and their stops reached the audio device.
check "sound plays through the Java part" wait_for "$TMP/err" '^I/JavaJniLibs: sound: playing through' 5
peak=$(python3 - "$TMP/sound.raw" <<'PY'
import sys, array
a = array.array("h")
with open(sys.argv[1], "rb") as f:
    data = f.read()
a.frombytes(data[: len(data) // 2 * 2])
print(max((abs(x) for x in a), default=0), len(a) // 2)
PY
)
check "the audio device got sound (peak and frames: $peak)" awk -v p="$peak" 'BEGIN { split(p, v, " "); exit !(v[1] > 3000 && v[2] > 44100) }'

# F5 after an edit: the player starts again, fetches the one changed file, runs it.
sed -i 's/S.log("lobby shown: /S.log("lobby (edited) shown: /' "$TMP/repo/core.out"
check "the devserver sees the edit" wait_for "$TMP/devserver.log" 'content changed, version' 10
downloads=$(count "$TMP/out" '^update: download [0-9]+/[0-9]+ ')
key F5
check "F5 starts the player again" wait_for "$TMP/err" '^tarnwick-player: reloading'
check "the edited script runs after F5" wait_for "$TMP/out" '^sample: lobby \(edited\) shown'
check "only the edited file is fetched" test "$(($(count "$TMP/out" '^update: download [0-9]+/[0-9]+ ') - downloads))" = 1
check "the edited file by name" grep -qE '^update: download 1/1 core.out ' "$TMP/out"
WID=$(window)
check "the window is back" test -n "$WID"

key Escape
for _ in $(seq 100); do kill -0 "$PLAYER_PID" 2>/dev/null || break; sleep 0.1; done
wait "$PLAYER_PID"
rc=$?
check "Esc quits with exit code 0 (got $rc)" test "$rc" = 0
check "--stats summed the run up" grep -qE '^stats: [0-9]+ frames: interval median' "$TMP/err"
check "without --screenshot-dir the scripts' shots are not written" bash -c "! grep -q '^sample: screenshot' '$TMP/out'"
check "no Java exception" bash -c "! grep -qE '^(Exception|\\s+at java)' '$TMP/err'"
[ "$failed" -eq 0 ] || { echo "--- err"; tail -30 "$TMP/err"; }

# A script that fails at its top level, after a message box: the window shows the error
# screen (and nothing else: the picture is the renderer's), the box over it for a while, the
# keys still work; once the script is mended and saved, F5 brings the game.
# until the devserver has seen one more edit than $1
seen_edit() {
  local i
  for ((i = 0; i < 100; i++)); do
    [ "$(count "$TMP/devserver.log" 'content changed, version')" -gt "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
cp "$TMP/repo/game.out" "$TMP/game.out.good"
edits=$(count "$TMP/devserver.log" 'content changed, version')
printf 'MessageBox("a box from the script", "Test box")\nlocal nothing = nil\nnothing.call()\n' >"$TMP/repo/game.out"
seen_edit "$edits" || fail_now "the devserver did not see the broken script"
HOME="$TMP/audio" "$PLAYER" --show --mute --writable "$TMP/home" --assets "$EXAMPLES/assets" \
  --update-server "http://127.0.0.1:$(cat "$TMP/port")" >"$TMP/out" 2>"$TMP/err" </dev/null &
PLAYER_PID=$!
PIDS+=("$PLAYER_PID")
WID=$(window)
[ -n "$WID" ] || fail_now "no window appeared for the failing script"
check "the error is told on stderr" wait_for "$TMP/err" '^  Script error in game.out, line 3$'
check "with what to do" wait_for "$TMP/err" '^tarnwick-player: fix the script, save it and press F5'
sleep 0.5
capture "$TMP/error-boxed.png"
key s
wait_for "$TMP/out" '^screenshot: .*/screenshots/frame-' 10
ERRSHOT=$(grep -E '^screenshot: ' "$TMP/out" | tail -1 | sed 's/^screenshot: //')
check "the message box is over the frame, top left (pixels off: $(differing "$TMP/error-boxed.png" "$ERRSHOT"))" \
  test "$(differing "$TMP/error-boxed.png" "$ERRSHOT")" -gt 1000
box_below=$(differing_in 960x400+0+240 "$TMP/error-boxed.png" "$ERRSHOT")
check "the rest is the error screen as the renderer drew it (off: $box_below)" test "$box_below" = 0
sleep 6.5
capture "$TMP/error.png"
check "then the box goes: the window shows the error screen pixel for pixel" test "$(differing "$TMP/error.png" "$ERRSHOT")" = 0
edits=$(count "$TMP/devserver.log" 'content changed, version')
cp "$TMP/game.out.good" "$TMP/repo/game.out"
check "the devserver sees the mended script" seen_edit "$edits"
key F5
check "F5 after the fix: the game runs" wait_for "$TMP/out" '^sample: lobby (\(edited\) )?shown'
WID=$(window)
key Escape
for _ in $(seq 100); do kill -0 "$PLAYER_PID" 2>/dev/null || break; sleep 0.1; done
wait "$PLAYER_PID"
rc=$?
check "no script error in the reloaded game: Esc quits with 0 (got $rc)" test "$rc" = 0
[ "$failed" -eq 0 ] || { echo "--- err"; tail -30 "$TMP/err"; echo "--- out"; tail -10 "$TMP/out"; }
report
