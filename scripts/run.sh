#!/usr/bin/env bash
# The main job: installs what is missing, builds, starts the development server with the
# sample repository, and runs the desktop player through a whole session: content update,
# script launch and the sample game's autoplay. Prints a summary; exits 0 when the session
# succeeded. Options after the script name go to the player (see docs/desktop-player.md).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

BUILD=${BUILD_DIR:-build}
# TARNWICK_PREBUILT=1: the build folder is used as it is (the test command's own build).
if [ -z "${TARNWICK_PREBUILT:-}" ]; then
  bash scripts/bootstrap.sh
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF >/dev/null
  cmake --build "$BUILD" -j "${JOBS:-$(nproc)}"
fi

WORK=${TARNWICK_RUN_DIR:-$ROOT/$BUILD/run}
mkdir -p "$WORK/home" "$WORK/dumps" "$WORK/screenshots"
REPO="$ROOT/$BUILD/examples/content"
ASSETS="$ROOT/$BUILD/examples/assets"
AUTOPLAY="${TARNWICK_AUTOPLAY:-$ROOT/examples/autoplay.txt}"

# The game server's address reaches the scripts through the manifest, which a run with current
# content does not fetch again: keep the port of the last run, and when it cannot be had, drop
# the stored update state so the manifest (with the new address) is read anew.
# The version text follows the repository's content, so a rebuilt sample is fetched and an
# unchanged one is not.
VERSION=$(cd "$REPO" && find . -type f -print0 | sort -z | xargs -0 md5sum | md5sum | cut -c1-12)
start_server() {
  rm -f "$WORK/port"
  "$BUILD/bin/tarnwick-devserver" --root "$REPO" --port "$1" --port-file "$WORK/port" --content-version "$VERSION" \
    --dump-dir "$WORK/dumps" --seed "${TARNWICK_SEED:-1}" >"$WORK/devserver.log" 2>&1 &
  SERVER=$!
  for _ in $(seq 100); do
    [ -s "$WORK/port" ] && return 0
    kill -0 "$SERVER" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
WANTED=$(cat "$WORK/port.last" 2>/dev/null || echo 8080)
[ -f "$WORK/port.last" ] || rm -f "$WORK/home/settings.txt"
if ! start_server "$WANTED"; then
  start_server 0 || { cat "$WORK/devserver.log" >&2; exit 1; }
  rm -f "$WORK/home/settings.txt"
fi
trap 'kill $SERVER 2>/dev/null || true' EXIT
PORT=$(cat "$WORK/port")
echo "$PORT" > "$WORK/port.last"

# The update screen is shot early; the scripts take the lobby and reel shots themselves. The
# session plays as one fixed device, so its spins are the same on every machine (with seed 1
# the second one wins).
rm -f "$WORK"/screenshots/*.png
PLAYER_ARGS=(--fast --writable "$WORK/home" --assets "$ASSETS" --update-server "http://127.0.0.1:$PORT"
             --uuid tarnwick-sample --input "$AUTOPLAY" --screenshot-dir "$WORK/screenshots" --screenshot-at 12)

set +e
"$BUILD/bin/tarnwick-player" "${PLAYER_ARGS[@]}" "$@" >"$WORK/player.log" 2>"$WORK/player.err"
STATUS=$?
set -e

# The error screen an author meets: a short second run against a repository of two scripts,
# the second failing at its top level; the player stops with exit code 4 and shoots the screen.
# It draws with the session's renderer (of the player's options, only --renderer applies).
RENDERER=()
prev=
for a in "$@"; do
  case "$a" in --renderer=*) RENDERER=("$a") ;; esac
  [ "$prev" = --renderer ] && RENDERER=(--renderer "$a")
  prev=$a
done
BROKEN="$WORK/broken"
rm -rf "$BROKEN" "$WORK/broken-home" "$WORK/broken.port"
mkdir -p "$BROKEN"
cat >"$BROKEN/base.out" <<'LUA'
Lobby = {}
function Lobby.show(machines)
  for i = 1, #machines do print("machine " .. machines[i].name) end
end
LUA
cat >"$BROKEN/game.out" <<'LUA'
-- Opens the lobby: the machines' list was never loaded.
local machines = SampleRules and SampleRules.machines
Lobby.show(machines)
LUA
"$BUILD/bin/tarnwick-devserver" --root "$BROKEN" --port 0 --port-file "$WORK/broken.port" >"$WORK/broken-devserver.log" 2>&1 &
BROKEN_SERVER=$!
trap 'kill $SERVER $BROKEN_SERVER 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$WORK/broken.port" ] && break; sleep 0.05; done
set +e
"$BUILD/bin/tarnwick-player" --fast --frames 600 --writable "$WORK/broken-home" --assets "$ASSETS" \
  --update-server "http://127.0.0.1:$(cat "$WORK/broken.port" 2>/dev/null)" --screenshot-dir "$WORK/screenshots" \
  "${RENDERER[@]}" >"$WORK/broken.log" 2>"$WORK/broken.err"
BROKEN_STATUS=$?
set -e
kill "$BROKEN_SERVER" 2>/dev/null || true

LOG="$WORK/player.log"
echo
echo "== Tarnwick session =="
grep -E '^update: finished with code' "$LOG" | tail -1 | sed 's/^update: /update /' || echo "update: no result"
echo "files fetched: $(grep -cE '^update: download [0-9]+/' "$LOG" || true)"
# (the dump goes up at most once every 12 hours: a quick second run reports it waiting)
grep -E '^sample: (login|purchase .* (credited|cancelled|failed)|.*failed|script error)' "$LOG" \
  | sed 's/^sample: /  /' | awk '!seen[$0]++' || true
grep -E '^sample: dump upload' "$LOG" | head -1 | sed 's/^sample: /  /' || true
grep -E '^sample: balance' "$LOG" | tail -1 | sed 's/^sample: /  last /' || true
OPENED=$(grep -E '^sample: machine [0-9]+ .* opened' "$LOG" | awk '{ print $3 }' | awk '!seen[$0]++' | tr '\n' ' ')
echo "machines opened: ${OPENED:-none}"
SPINS=$(grep -c '^sample: spin [0-9]' "$LOG" || true)
WINS=$(grep -c '^sample: win lines' "$LOG" || true)
echo "spins: $SPINS, $WINS with winning lines drawn"
# Lua errors raised in callbacks (each reported once on the native log, repeats as a count).
CALLBACK_ERRORS=$(awk '/\[LUA ERROR\] in a callback/ { n++ } /\[LUA ERROR\] the error above .* repeated/ { for (i = 1; i <= NF; i++) if ($i == "repeated") n += $(i + 1) } END { print n + 0 }' "$WORK/player.err")
echo "script errors in callbacks: $CALLBACK_ERRORS"
# The screenshots by screen: the update screen, the lobby, the store, each machine, and the
# error screen of the failing script's run.
SHOTS=$(grep -E '^screenshot: ' "$LOG" | sed 's|^screenshot: .*/||' | awk '!seen[$0]++')
echo "screenshots in $WORK/screenshots:"
shots() { printf '%s\n' "$SHOTS" | grep -E "$2" | tr '\n' ' ' | sed "s/^/  $1: /; s/ \$/\n/"; }
shots "update screen" '^frame-'
shots "lobby" '^lobby'
shots "store" '^store'
for m in $(printf '%s\n' "$SHOTS" | sed -nE 's/^machine([0-9]+).*/\1/p' | sort -un); do shots "machine $m" "^machine${m}[.-]"; done
if grep -qE '^screenshot: .*script-error.png' "$WORK/broken.log"; then
  echo "  script error: script-error.png"
else
  echo "  script error: none (the failing script's run ended with $BROKEN_STATUS)"
fi
echo "logs: $LOG $WORK/player.err $WORK/devserver.log (the error screen's run: $WORK/broken.err)"

# The sample's own session visits every screen: each must have its picture.
MISSING=""
if [ "$AUTOPLAY" = "$ROOT/examples/autoplay.txt" ]; then
  for f in lobby lobby-locked store store-confirm store-credited store-cancelled \
           machine1 machine2 machine3 machine4 machine5 \
           machine1-pays machine2-pays machine3-pays machine4-pays machine5-pays; do
    printf '%s\n' "$SHOTS" | grep -qx "$f.png" || MISSING="$MISSING $f.png"
  done
  printf '%s\n' "$SHOTS" | grep -qE '^machine[0-9]+-win\.png$' || MISSING="$MISSING machineN-win.png"
  grep -qE '^sample: purchase .* cancelled' "$LOG" || MISSING="$MISSING (a cancelled purchase)"
fi

CODE=$(grep -E '^update: finished with code' "$LOG" | tail -1 | sed -E 's/^update: finished with code ([0-9]+).*/\1/')
PROBLEMS=$(grep -cE '^sample: .*(failed|script error)|^screenshot failed' "$LOG" || true)
# The failing script's run must have stopped on its error and shown it.
if [ "$BROKEN_STATUS" -ne 4 ] || ! grep -q '^screenshot: .*script-error.png' "$WORK/broken.log"; then
  PROBLEMS=$((PROBLEMS + 1))
fi
if [ "$STATUS" -ne 0 ] || [ "${CODE:-x}" != "0" ] || [ "$SPINS" -eq 0 ] || [ "$PROBLEMS" -ne 0 ] \
   || [ "$CALLBACK_ERRORS" -ne 0 ] || [ -n "$MISSING" ] \
   || ! grep -q '^sample: purchase .* credited' "$LOG" || ! grep -qE '^sample: dump upload( ok|: waiting)' "$LOG"; then
  echo "session failed (player exit $STATUS, update code ${CODE:-none}, spins $SPINS, problems $PROBLEMS, script errors in callbacks $CALLBACK_ERRORS${MISSING:+, missing:$MISSING})" >&2
  exit 1
fi
echo "session succeeded"
