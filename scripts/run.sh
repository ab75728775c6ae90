#!/usr/bin/env bash
# The main job: installs what is missing, builds, starts the development server with the
# sample repository, and runs the desktop player through a whole session: content update,
# script launch and the sample game's autoplay. Prints a summary; exits 0 when the session
# succeeded. Options after the script name go to the player (see docs/desktop-player.md).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

bash scripts/bootstrap.sh
BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)"

WORK=${TARNWICK_RUN_DIR:-$ROOT/$BUILD/run}
mkdir -p "$WORK/home" "$WORK/dumps" "$WORK/screenshots"
REPO="$ROOT/$BUILD/examples/content"
[ -d "$REPO" ] || REPO="$ROOT/examples/content"
AUTOPLAY="$ROOT/examples/autoplay.txt"

rm -f "$WORK/port"
"$BUILD/bin/tarnwick-devserver" --root "$REPO" --port 0 --port-file "$WORK/port" \
  --dump-dir "$WORK/dumps" --seed "${TARNWICK_SEED:-1}" >"$WORK/devserver.log" 2>&1 &
SERVER=$!
trap 'kill $SERVER 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.05; done
PORT=$(cat "$WORK/port")

PLAYER_ARGS=(--fast --writable "$WORK/home" --update-server "http://127.0.0.1:$PORT")
if [ -f "$AUTOPLAY" ]; then PLAYER_ARGS+=(--input "$AUTOPLAY"); else PLAYER_ARGS+=(--frames 600); fi
if "$BUILD/bin/tarnwick-player" --help 2>&1 | grep -q -- '--screenshot-dir'; then
  PLAYER_ARGS+=(--screenshot-dir "$WORK/screenshots")
fi

set +e
"$BUILD/bin/tarnwick-player" "${PLAYER_ARGS[@]}" "$@" >"$WORK/player.log" 2>"$WORK/player.err"
STATUS=$?
set -e

echo
echo "== Tarnwick session =="
grep -E '^update: finished with code' "$WORK/player.log" | tail -1 || echo "update: no result"
FETCHED=$(grep -c '^update: download File finished!' "$WORK/player.log" || true)
echo "files fetched: $FETCHED"
grep -E '^sample: ' "$WORK/player.log" || true
SHOTS=$(find "$WORK/screenshots" -name '*.png' 2>/dev/null | sort)
if [ -n "$SHOTS" ]; then echo "screenshots:"; echo "$SHOTS" | sed 's/^/  /'; fi
echo "logs: $WORK/player.log $WORK/player.err $WORK/devserver.log"

CODE=$(grep -E '^update: finished with code' "$WORK/player.log" | tail -1 | awk '{print $NF}')
if [ "$STATUS" -ne 0 ] || [ "${CODE:-x}" != "0" ]; then
  echo "session failed (player exit $STATUS, update code ${CODE:-none})" >&2
  exit 1
fi
echo "session succeeded"
