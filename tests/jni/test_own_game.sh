#!/usr/bin/env bash
# docs/lua-host.md's "Your own game", run as it stands: its game.out and its commands, taken
# from the page, in a fresh folder. Only what cannot run here changes: the server's port
# (8080 may be taken, so the server picks one), /tmp (a folder of the test's own), and the
# window's line (no display), which is left out.
# Usage: test_own_game.sh DOC BUILD_DIR
set -u
DOC=$1
BUILD=$2
TMP=$(mktemp -d)
DEV=
cleanup() {
  [ -n "$DEV" ] && kill "$DEV" 2>/dev/null && wait "$DEV" 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT
# shellcheck source=tests/check.sh
. "$(dirname "$0")/../check.sh"

# The section, its Lua block and its command lines (indented blocks outside the fenced one,
# continuations joined).
awk '/^## Your own game/ { on = 1; next } on && /^## / { exit } on' "$DOC" >"$TMP/section.md"
awk '/^```lua/ { lua = 1; next } lua && /^```/ { exit } lua' "$TMP/section.md" >"$TMP/game.out"
awk '/^```/ { fenced = !fenced; next } !fenced && /^    / { line = substr($0, 5); if (held != "") line = held " " line; held = "";
                if (line ~ /\\$/) { held = substr(line, 1, length(line) - 1); next } print line }' \
  "$TMP/section.md" | grep -v '^#' >"$TMP/commands"
check "the page has the game" grep -q '^-- mygame/game.out' "$TMP/game.out"
check "the page has its commands (got $(wc -l <"$TMP/commands"))" test "$(wc -l <"$TMP/commands")" -eq 5

mkdir -p "$TMP/run/build"
ln -s "$BUILD/bin" "$TMP/run/build/bin"
ln -s "$BUILD/examples" "$TMP/run/build/examples"
cd "$TMP/run" || exit 1
while IFS= read -r line; do
  line=${line//\/tmp\//$TMP\/}
  case "$line" in
    *"--show"*) continue ;;                      # the window: no display here
    "mkdir "*) eval "$line"; cp "$TMP/game.out" mygame/game.out ;;
    *tarnwick-devserver*)
      line=${line/--port 8080/--port 0 --port-file $TMP/port}
      line=${line%&}
      eval "$line" >"$TMP/dev.log" 2>&1 &
      DEV=$!
      for _ in $(seq 100); do [ -s "$TMP/port" ] && break; sleep 0.05; done ;;
    *tarnwick-player*)
      line=${line//127.0.0.1:8080/127.0.0.1:$(cat "$TMP/port")}
      eval "$line" >"$TMP/out" 2>"$TMP/err" </dev/null
      rc=$? ;;
    *) eval "$line" ;;
  esac
done <"$TMP/commands"

check "the player ran and ended with exit code 0 (got ${rc:-none})" test "${rc:-none}" = 0
check "the game started from the content folder" \
  grep -qxF "mygame: started from $TMP/mygame-home/Application Support/tarnwick" "$TMP/out"
check "the tap reached it where the page says" grep -qxF "mygame: tap 1 at 480, 320" "$TMP/out"
check "the screenshot the page names" test -s "$TMP/mygame-shots/frame-000125.png"
check "nothing went wrong on stderr" test ! -s "$TMP/err"
if [ "$failed" -ne 0 ]; then
  echo "--- commands"; cat "$TMP/commands"
  echo "--- stdout"; tail -20 "$TMP/out" 2>/dev/null
  echo "--- stderr"; tail -20 "$TMP/err" 2>/dev/null
fi
echo "your own game: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
