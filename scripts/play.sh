#!/usr/bin/env bash
# Plays the sample game in a window: installs what is missing, builds, starts the development
# server on the sample content with --watch, and the player in real time with --show. Edit a
# script in examples/content and press F5 in the window: the player starts again and the
# update brings the edited file. Options after the script name go to the player (see
# docs/desktop-player.md); the exit code is the player's.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

bash scripts/bootstrap.sh
BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" >/dev/null

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "play.sh: no display (DISPLAY is not set): the window needs a desktop session" >&2
  exit 1
fi

WORK=${TARNWICK_PLAY_DIR:-$ROOT/$BUILD/play}
mkdir -p "$WORK/home" "$WORK/dumps"
# The served folder: the generated art and sounds from the build, the scripts straight from
# examples/content, so an edited script is served as soon as it is saved.
REPO="$WORK/content"
rm -rf "$REPO"
mkdir -p "$REPO"
for f in "$ROOT/$BUILD/examples/content"/*; do
  name=$(basename "$f")
  if [ -f "$ROOT/examples/content/$name" ]; then ln -s "$ROOT/examples/content/$name" "$REPO/$name"
  else ln -s "$f" "$REPO/$name"; fi
done
for f in "$ROOT/examples/content"/*; do
  [ -e "$REPO/$(basename "$f")" ] || ln -s "$f" "$REPO/$(basename "$f")"
done

# A new server every time: the stored update state would name the last one's address, so it
# goes, and the first start reads the manifest again (files already current are kept).
rm -f "$WORK/port" "$WORK/home/settings.txt"
"$BUILD/bin/tarnwick-devserver" --root "$REPO" --port 0 --port-file "$WORK/port" --watch \
  --dump-dir "$WORK/dumps" &
SERVER=$!
trap 'kill $SERVER 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ -s "$WORK/port" ] && break
  kill -0 "$SERVER" 2>/dev/null || { echo "play.sh: the development server did not start" >&2; exit 1; }
  sleep 0.05
done
PORT=$(cat "$WORK/port")
echo "play.sh: the sample from http://127.0.0.1:$PORT; edit examples/content/*.out, then F5 in the window"
echo "play.sh: keys: P background/foreground, G lost GL context, S screenshot, F5 reload, Esc quit"

set +e
# (no --screenshot-dir: the S key still saves into the writable folder's screenshots/, and the
# sample's own shots, a PNG at each spin's start and end, would hold up frames)
"$BUILD/bin/tarnwick-player" --show --writable "$WORK/home" --assets "$ROOT/$BUILD/examples/assets" \
  --update-server "http://127.0.0.1:$PORT" "$@"
STATUS=$?
set -e
exit "$STATUS"
