#!/usr/bin/env bash
# The command-line tools from the outside: usage and --help, exit codes, refused values, the
# runner's screenshots and warnings, the devserver's port and root checks; every tool's
# options the same way (--help, --version, mistakes, --name=value).
# Usage: test_tools.sh BIN_DIR SOURCE_DIR
set -u
BIN=$1
HERE=$2
TMP=$(mktemp -d)
trap 'kill "${dev:-}" 2>/dev/null; rm -rf "$TMP"' EXIT

# shellcheck source=tests/check.sh
. "$(dirname "$0")/../check.sh"
on_fail() {
  echo "--- stdout"; cat "$TMP/out"; echo "--- stderr"; cat "$TMP/err"
}
run() { # program, args... ; sets rc
  "$@" >"$TMP/out" 2>"$TMP/err" </dev/null
  rc=$?
}
out_has() { grep -qF -- "$1" "$TMP/out"; }
err_has() { grep -qF -- "$1" "$TMP/err"; }
err_lacks() { ! grep -qF -- "$1" "$TMP/err"; }
err_count() { grep -cF -- "$1" "$TMP/err"; }
is_png() { test "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a; }

# ---- every tool: one way to call it
mkdir -p "$TMP/repo"
for tool in tarnwick-lua tarnwick-devserver tarnwick-publish tarnwick-artgen tarnwick-soundgen; do
  [ -x "$BIN/$tool" ] || continue
  run "$BIN/$tool" --help
  check "$tool --help: usage on stdout, exit 0" test "$rc" = 0 -a -s "$TMP/out" -a ! -s "$TMP/err"
  run "$BIN/$tool" --version
  check "$tool --version: its own version on stdout" test "$rc" = 0 -a "$(cat "$TMP/out")" != "" -a ! -s "$TMP/err"
  check "$tool --version names it" out_has "$tool 1."
  for bad in --bogus --bogus=1 -x; do
    run "$BIN/$tool" "$bad"
    check "$tool $bad: exit 2" test "$rc" = 2
    check "$tool $bad: one line on stderr, nothing on stdout" test "$(wc -l <"$TMP/err")" = 1 -a ! -s "$TMP/out"
    check "$tool $bad: says try --help" err_has "$tool: unknown option ${bad%%=*} (try --help)"
  done
done
# --name=value as well as --name value, and a flag refuses a value.
run "$BIN/tarnwick-devserver" --root="$TMP/repo" --port=70000
check "devserver --port=70000 is read as a value and refused" err_has "--port takes a number from 0 to 65535, got '70000'"
run "$BIN/tarnwick-devserver" --root "$TMP/repo" --watch=yes
check "devserver: a flag takes no value" err_has "--watch takes no value (try --help)"
run "$BIN/tarnwick-soundgen" --out="$TMP/sounds"
check "soundgen --out=DIR writes its sounds" test "$rc" = 0 -a -s "$TMP/sounds/win.wav"
run "$BIN/tarnwick-artgen" --assets="$TMP/art"
check "artgen --assets=DIR draws" test "$rc" = 0 -a -d "$TMP/art"
if [ -x "$BIN/tarnwick-publish" ]; then
  mkdir -p "$TMP/src"
  echo "print(1)" >"$TMP/src/base.out"
  run "$BIN/tarnwick-publish" --content-version=7 --main-version=1.0.0 --quick-login=q --base-url=http://x/ \
      "$TMP/src" "$TMP/pub"
  check "publish --content-version=7 publishes version 7" test "$rc" = 0 -a "$(cat "$TMP/pub/static/kestrel3/android/version_1.0.html" 2>/dev/null)" = 7
  # The old spelling still works, with a notice.
  run "$BIN/tarnwick-publish" --version 8 "$TMP/src" "$TMP/pub"
  check "publish --version TEXT still publishes" test "$rc" = 0 -a "$(cat "$TMP/pub/static/kestrel3/android/version_1.0.html" 2>/dev/null)" = 8
  check "publish --version TEXT gives a notice" err_has "--version is now --content-version"
fi

# ---- tarnwick-lua: conventions
for h in --help -h; do
  run "$BIN/tarnwick-lua" "$h"
  check "lua $h exits 0" test "$rc" = 0
  check "lua $h prints usage on stdout" out_has "usage: tarnwick-lua"
  check "lua $h lists the screenshot options" out_has "--screenshot-every"
done
# libcurl and the libraries it brings are most of a start: a script that transfers nothing
# does not load them (a curl function called directly, not through tools/run/LazyCurl.cpp,
# would link libcurl again).
echo 'print("no transfer")' >"$TMP/quiet.lua"
LD_DEBUG=files "$BIN/tarnwick-lua" "$TMP/quiet.lua" >"$TMP/out" 2>"$TMP/err" </dev/null
check "lua runs a script that transfers nothing" out_has "no transfer"
check "lua does not load libcurl for it" err_lacks "file=libcurl"
run "$BIN/tarnwick-lua" --version
check "lua --version exits 0" test "$rc" = 0
check "lua --version names the runner and Lua" out_has "tarnwick-lua 1"
for bad in "--frames x" "--screenshot-at 0 --screenshot-dir d" "--screenshot-every 2" "--screenshot-at 1,x --screenshot-dir d" \
           "--bogus" "--window 12"; do
  # shellcheck disable=SC2086
  run "$BIN/tarnwick-lua" $bad "$HERE/screen.lua"
  check "lua refuses $bad" test "$rc" = 2
  check "lua says why for $bad" err_has "tarnwick-lua: "
done

# ---- tarnwick-lua: screenshots and warnings
cd "$TMP" || exit 1
run "$BIN/tarnwick-lua" --screenshot-dir "$TMP/made/here" --screenshot-at 1,2 --screenshot-every 2 --frames 2 \
    "$HERE/screen.lua" rel.png "$TMP/made/here/abs.png" "$TMP/outside.png"
check "lua screenshot run exits 0" test "$rc" = 0
check "--screenshot-dir makes its folder" test -d "$TMP/made/here"
for f in frame-000001.png frame-000002.png frame-000004.png rel.png; do
  check "screenshot $f written" is_png "$TMP/made/here/$f"
  check "screenshot $f announced" out_has "screenshot: $TMP/made/here/$f"
done
check "--screenshot-at frame 2 and every 2 make one file" test "$(grep -c 'frame-000002' "$TMP/out")" = 1
check "an absolute path is kept" is_png "$TMP/made/here/abs.png"
check "no shot outside the app's folders" test ! -e "$TMP/outside.png"
check "the refused shot is said" err_has "takeScreenshot: $TMP/outside.png: outside the app's folders, not written"
check "missing picture said once, with the caller" test "$(err_count 'warning: picture "no_such.png" not found (called from')" = 1
check "missing picture names the script line" err_has "screen.lua:5)"
check "adding nil said with its line" err_has "warning: addChild was given nil (called from $HERE/screen.lua:7)"
check "missing sheet said" err_has 'warning: sheet "no_such_sheet.json" not found'
check "missing sound said" err_has 'warning: sound "no_such.wav" not found'
check "unknown font said once" test "$(err_count 'warning: font "No Such Font" is not a font')" = 1
run "$BIN/tarnwick-lua" "$HERE/screen.lua"
check "without a folder takeScreenshot still works" test "$rc" = 0
check "without a folder the shot lands here" is_png "$TMP/shot.png"
cd - >/dev/null || exit 1

# ---- tarnwick-artgen
run "$BIN/tarnwick-artgen" --help
check "artgen --help exits 0 on stdout" test "$rc" = 0
check "artgen --help prints usage" out_has "usage: tarnwick-artgen"
run "$BIN/tarnwick-artgen" --content
check "artgen: missing value refused" test "$rc" = 2
check "artgen says what is missing" err_has "tarnwick-artgen: --content needs a value (try --help)"

# ---- tarnwick-devserver
run "$BIN/tarnwick-devserver" --help
check "devserver --help exits 0" test "$rc" = 0
check "devserver --help on stdout lists --count-file" out_has "--count-file"
touch "$TMP/file"
for bad in "--port 65536" "--port -1" "--port 80x" "--port ''" "--seed x" "--trickle 1.5"; do
  eval "run \"$BIN/tarnwick-devserver\" --root \"$TMP/repo\" $bad"
  check "devserver refuses $bad" test "$rc" = 2
  check "devserver says why for $bad" err_has "tarnwick-devserver: "
done
run "$BIN/tarnwick-devserver" --root "$TMP/absent"
check "devserver refuses a missing root" test "$rc" = 2
check "devserver names the missing root" err_has "$TMP/absent"
run "$BIN/tarnwick-devserver" --root "$TMP/file"
check "devserver refuses a root that is a file" err_has "is not a folder"
"$BIN/tarnwick-devserver" --root "$TMP/repo" --port 0 --port-file "$TMP/port" >"$TMP/dev.log" 2>&1 &
dev=$!
for _ in $(seq 100); do [ -s "$TMP/port" ] && break; sleep 0.05; done
run "$BIN/tarnwick-devserver" --root "$TMP/repo" --port "$(cat "$TMP/port")"
check "a port in use is an error" test "$rc" = 1
check "a port in use is said" err_has "Address already in use"
kill "$dev"
wait "$dev" 2>/dev/null

# ---- tarnwick-player (when built): option checks and the exit code of a failed update
if [ -x "$BIN/tarnwick-player" ]; then
  for bad in "--set colour=red" "--iap-type 3" "--iap-type -1"; do
    # shellcheck disable=SC2086
    run "$BIN/tarnwick-player" $bad --writable "$TMP/w"
    check "player refuses $bad" test "$rc" = 2
    check "player says why for $bad" err_has "tarnwick-player: "
  done
  printf 'set.colour = red\n' >"$TMP/cfg"
  run "$BIN/tarnwick-player" --config "$TMP/cfg" --writable "$TMP/w"
  check "player refuses an unknown set. key in a config file" test "$rc" = 2
  run "$BIN/tarnwick-player" --help
  check "player --help gives the real --assets default" out_has "(default /"
  run "$BIN/tarnwick-player" -h
  check "player -h is --help" out_has "usage: tarnwick-player"
  # Nothing listens on port 9: the update fails with code 10 and the session with 3.
  run "$BIN/tarnwick-player" --fast --frames 120 --writable "$TMP/w" --update-server http://127.0.0.1:9 \
      --screenshot-dir "$TMP/player-shots" --screenshot-at 120
  check "player exits 3 after a failed update" test "$rc" = 3
  check "the last update line says what failed" \
      out_has "update: finished with code 10 (the version text could not be fetched from http://127.0.0.1:9/"
  check "player --screenshot-dir makes its folder" is_png "$TMP/player-shots/frame-000120.png"
fi

echo "tools: $passed passed, $failed failed"
test "$failed" = 0
