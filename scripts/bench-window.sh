#!/usr/bin/env bash
# The desktop window's figures in one run, under Xvfb (a virtual display, so any machine can
# run it; a real desktop's compositor is not measured): frame pacing and input latency from
# `tarnwick-player --show --stats` driven by real pointer events (xdotool), and the CPU the
# window costs over the same session headless in real time.
#
#   scripts/bench-window.sh [--keep]
#
# The session, both times: the lobby for 1200 frames, a machine opened, then SPIN pressed every
# 2.4 s for 1200 frames (normal speed: the five reels turn about 2 s of every 2.4). `--stats`
# prints a block for every 600 frames; the session is laid out on those blocks.
# BENCH_BUILD_DIR (default build-bench), Release.
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
KEEP=0
[ "${1:-}" = --keep ] && KEEP=1

bash scripts/bootstrap.sh
BUILD=${BENCH_BUILD_DIR:-build-bench}
JOBS=${JOBS:-$(( $(nproc) < 3 ? $(nproc) : 3 ))}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target tarnwick_player tarnwick-devserver tarnwick_examples >/dev/null

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tw-window-bench.XXXXXX")
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "$KEEP" = 1 ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB=$!
PIDS+=("$XVFB")
exec 3>&-
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
[ -s "$WORK/display" ] || { echo "no display could be made (Xvfb)" >&2; exit 1; }
DISPLAY=":$(head -1 "$WORK/display")"
export DISPLAY

"$BUILD/bin/tarnwick-devserver" --root "$BUILD/examples/content" --port 0 --port-file "$WORK/port" >/dev/null 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.05; done
SERVER="http://127.0.0.1:$(cat "$WORK/port")"
COMMON=(--assets "$BUILD/examples/assets" --update-server "$SERVER" --stats --window 960x640)

# CPU seconds a process has used so far (user + system), from /proc.
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.3f", ($14 + $15) / hz }' "/proc/$1/stat"; }
wait_line() { # FILE REGEX: until a line matches (the player still running)
  for _ in $(seq 1200); do
    grep -qE -- "$2" "$1" && return 0
    kill -0 "$PLAYER" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

echo "== in a window (--show), real pointer events"
# A first run fills the content folder, so both measured runs start with current content.
"$BUILD/bin/tarnwick-player" "${COMMON[@]}" --writable "$WORK/home" --fast --frames 400 >/dev/null 2>&1
XCPU0=$(cpu_of "$XVFB")
"$BUILD/bin/tarnwick-player" "${COMMON[@]}" --writable "$WORK/home" --show >"$WORK/window.out" 2>"$WORK/window.err" &
PLAYER=$!
PIDS+=("$PLAYER")
WID=$(timeout 60 xdotool search --sync --onlyvisible --name '^Tarnwick ' | head -1)
wait_line "$WORK/window.err" '^stats: frames 0-600:'   # start-up and the lobby's first frames
wait_line "$WORK/window.err" '^stats: frames 600-1200:' # the lobby alone
xdotool mousemove --window "$WID" 480 258 click 1      # the machine in the middle
sleep 1
# SPIN every 2.4 s, held for 80 ms so its pressed look shows, through two blocks: the first
# spin's screenshots and the machine's opening fall in 1200-1800, 1800-2400 is spinning alone.
while ! grep -qE '^stats: frames 1800-2400:' "$WORK/window.err"; do
  kill -0 "$PLAYER" 2>/dev/null || break
  xdotool mousemove --window "$WID" 800 560 mousedown 1 sleep 0.08 mouseup 1
  sleep 2.32
done
xdotool mousemove --window "$WID" 5 5 key Escape
wait "$PLAYER" || true
XCPU1=$(cpu_of "$XVFB")

echo "== headless, real time, the same session as input commands"
{
  echo "wait 1200"
  echo "touch began 1 480 258"
  echo "touch ended 1 480 258"
  echo "wait 60"
  for _ in $(seq 9); do
    printf 'touch began 1 800 560\nwait 5\ntouch ended 1 800 560\nwait 139\n'
  done
  echo "quit"
} >"$WORK/session.txt"
"$BUILD/bin/tarnwick-player" "${COMMON[@]}" --writable "$WORK/home" --input "$WORK/session.txt" \
  >"$WORK/headless.out" 2>"$WORK/headless.err"

block() { grep -E "^stats: frames $1:" "$2" | sed -E 's/^stats: frames [0-9-]+: //'; }
cores() { grep -E '^stats: cpu ' "$1" | sed -E 's/.*\(([0-9.]+) cores\).*/\1/'; }
wall() { grep -E '^stats: cpu ' "$1" | sed -E 's/.* in ([0-9.]+) s .*/\1/'; }
XCORES=$(awk -v a="$XCPU0" -v b="$XCPU1" -v w="$(wall "$WORK/window.err")" 'BEGIN { printf "%.2f", (b - a) / w }')
echo
echo "== window figures ($(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'))"
echo "lobby, frames 600-1200:          $(block 600-1200 "$WORK/window.err")"
echo "machine opened, spins, 1200-1800: $(block 1200-1800 "$WORK/window.err")"
echo "five reels spinning, 1800-2400:  $(block 1800-2400 "$WORK/window.err")"
grep -E '^stats: [0-9]+ frames:' "$WORK/window.err" | sed 's/^stats: /whole run: /'
grep -E '^stats: frame [0-9]+ came' "$WORK/window.err" | sed 's/^stats: /  slow: /' || true
grep -E '^stats: native frame' "$WORK/window.err" | sed 's/^stats: //'
grep -E '^stats: input:' "$WORK/window.err" | sed 's/^stats: //'
echo "cpu: window $(cores "$WORK/window.err") cores (player) + $XCORES (Xvfb), headless $(cores "$WORK/headless.err") cores"
awk -v w="$(cores "$WORK/window.err")" -v x="$XCORES" -v h="$(cores "$WORK/headless.err")" \
  'BEGIN { printf "window mode costs %.2f cores more than headless (player and X server)\n", w + x - h }'
grep -cE '^sample: spin [0-9]' "$WORK/window.out" | sed 's/^/spins in the window: /'
grep -cE '^sample: spin [0-9]' "$WORK/headless.out" | sed 's/^/spins headless: /'
