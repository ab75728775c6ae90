#!/usr/bin/env bash
# The desktop player from the outside: options, config file, input commands and exit codes,
# with the JVM checking every JNI call (-Xcheck:jni) and printing no warning.
# Usage: test_player.sh PATH/TO/tarnwick-player
set -u
PLAYER=$1
export TARNWICK_JAVA_OPTS="-Xcheck:jni ${TARNWICK_JAVA_OPTS:-}"
# The update scene may start a real update; keep it on a port where nothing listens.
export TARNWICK_UPDATE_SERVER=http://127.0.0.1:9
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# shellcheck source=tests/check.sh
. "$(dirname "$0")/../check.sh"
on_fail() {
  echo "--- stdout"; cat "$TMP/out"; echo "--- stderr"; cat "$TMP/err"
}
run() { # args... ; sets rc
  "$PLAYER" "$@" >"$TMP/out" 2>"$TMP/err" </dev/null
  rc=$?
}
has_out() { grep -qF -- "$1" "$TMP/out"; }
has_err() { grep -qF -- "$1" "$TMP/err"; }
no_warning() { ! grep -qi 'warning' "$TMP/out" "$TMP/err"; }

# The run the app is made for: 60 fixed frames through the JNI entry points; --verbose shows
# every diagnostic line.
run --fast --frames 60 --writable "$TMP/w1" --verbose
check "60 frames end after the failed update (nothing on port 9): exit 3" test "$rc" = 3
check "profile chosen, start-up text sent" has_out "dynamic flag = 3"
check "7090 reaches Java" has_err "I/JavaJniLibs: jniCpp2Java: 7090"
check "device facts pushed" has_err ">>>JNI<<< Java_com_brevo_tarnwick_JavaJniLibs_nativeSetIapType!"
check "the player's settings" has_err "tarnwick-player: window 960x640, fast"
check "no JNI warning" no_warning

# Without --verbose a run prints what a person reads; --quiet only the errors.
lines_err() { grep -c . "$TMP/err"; }
run --fast --frames 60 --writable "$TMP/w1"
check "default: exit 3 as before" test "$rc" = 3
check "default: no diagnostic lines" bash -c "! grep -qE '>>>JNI<<<|^D/|jniCpp2Java|dynamic flag|tarnwick-player: window' '$TMP/out' '$TMP/err'"
check "default: the update's lines" has_out "update: finished with code 10"
check "default: why the exit code" has_err "tarnwick-player: the content update failed with code 10, exit code 3"
check "default: a few lines ($(lines_err))" test "$(lines_err)" -le 3
run --fast --frames 60 --writable "$TMP/w1" --quiet
check "quiet: exit 3 as before" test "$rc" = 3
check "quiet: no update lines" bash -c "! grep -q '^update:' '$TMP/out'"
check "quiet: the error alone" test "$(cat "$TMP/err")" = "tarnwick-player: the content update failed with code 10, exit code 3"
run --verbose --quiet --frames 1 --writable "$TMP/w1"
check "--verbose with --quiet refused" test "$rc" = 2
check "one line that says so" test "$(cat "$TMP/err")" = "tarnwick-player: --verbose and --quiet do not go together (try --help)"
run --version
check "--version: exit 0" test "$rc" = 0
check "--version: the player's" grep -qE '^tarnwick-player [0-9]+\.[0-9]+\.[0-9]+ \(Java ' "$TMP/out"
check "a UUID is kept in the writable folder" test -s "$TMP/w1/desktop_uuid"
uuid1=$(cat "$TMP/w1/desktop_uuid")
run --fast --frames 1 --writable "$TMP/w1"
check "the same UUID next time" test "$(cat "$TMP/w1/desktop_uuid")" = "$uuid1"

# --help names every option.
run --help
check "help exits 0" test "$rc" = 0
for o in --writable --assets --window --fast --dt --frames --bundle-version --bundle-name --iap-type \
         --app-id --config --update-server --input --store; do
  check "help lists $o" has_out "$o"
done

# Bad input is refused before the library starts, settings the update would only trip on too.
for bad in "--window 960" "--window 0x640" "--frames -1" "--dt 0" "--dt abc" "--nope" "--iap-type x" \
           "--bundle-name ../x" "--frames" "--set manifest_public_key=abc" "--set manifest_public_key=$(printf '%063d' 0)g" \
           "--set max_file_size=0" "--set max_file_size=12X" "--set max_file_size=99999999999G"; do
  # shellcheck disable=SC2086
  run $bad --writable "$TMP/w2"
  check "refused: $bad" test "$rc" = 2
  check "says why: $bad" has_err "tarnwick-player:"
done
run --set manifest_public_key=abc --writable "$TMP/w2"
check "a key that is no key says what a key is" has_err "--set manifest_public_key: a public key is 64 hex digits"
printf 'manifest_public_key = nokey\n' >"$TMP/badkey.cfg"
run --config "$TMP/badkey.cfg" --writable "$TMP/w2"
check "and so does a config file's" test "$rc" = 2

# A config file, and the command line over it.
cat >"$TMP/cfg" <<CFG
# player settings
window = 1136x640
fast = true
frames = 2
bundle-name = fromconfig
iap-type = 2
update_server = http://127.0.0.1:9
CFG
run --config "$TMP/cfg" --bundle-name fromargs --writable "$TMP/w3" --verbose
check "config run exits 0" test "$rc" = 0
check "config window and channel" has_err "window 1136x640, fast"
check "config channel" has_err "iap type 2"
check "command line wins over config" has_err "bundle fromargs 1.0.0"
echo "no-equals-sign-here-is-fine = " >"$TMP/cfg2"
echo "colour = red" >>"$TMP/cfg2"
run --config "$TMP/cfg2" --writable "$TMP/w3"
check "unknown config key refused" test "$rc" = 2
run --config "$TMP/absent" --writable "$TMP/w3"
check "missing config refused" test "$rc" = 2

# Input commands: touches, pause, resume, a second renderer initialisation, quit with a code.
cat >"$TMP/input" <<IN
wait 2
touch began 1 100 200
touch moved 1 110 200
wait 1
touch ended 1 110 200
touch cancelled 2 0 0
pause
wait 1
resume
reinit
this is not a command
quit 7
wait 100
IN
run --fast --input "$TMP/input" --writable "$TMP/w4"
check "quit code is the exit code" test "$rc" = 7
check "bad input line reported" has_err "input line 11 ignored"
check "input run: no JNI warning" no_warning
printf 'wait 3\n' | "$PLAYER" --fast --input - --writable "$TMP/w4" >"$TMP/out" 2>"$TMP/err"
rc=$?
check "end of input ends the run" test "$rc" = 0

# Real time: 6 frames at 1/60 s take about a tenth of a second, not nothing.
start=$(date +%s%N)
run --frames 6 --writable "$TMP/w5"
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
check "real-time run exits 0" test "$rc" = 0
check "real time paces frames (${elapsed} ms)" test "$elapsed" -ge 80

# The whole launch against a local update server: content fetched, scripts run with the
# layout suffix set, and the exit code is the one the script hands to os.exit.
DEVSERVER=$(dirname "$PLAYER")/tarnwick-devserver
if [ -x "$DEVSERVER" ]; then
  mkdir -p "$TMP/repo"
  echo 'print("base ran, suffix=[" .. tostring(gLuaCCBExtension) .. "]")' >"$TMP/repo/base.out"
  echo 'print("game ran"); os.exit(5)' >"$TMP/repo/game.out"
  "$DEVSERVER" --root "$TMP/repo" --port 0 --port-file "$TMP/port" >"$TMP/dev.log" 2>&1 &
  dev=$!
  for _ in $(seq 50); do [ -s "$TMP/port" ] && break; sleep 0.1; done
  for win in 960x640:"" 1136x640:_ip5; do
    run --window "${win%%:*}" --frames 1200 --writable "$TMP/w6-${win%%:*}" \
        --update-server "http://127.0.0.1:$(cat "$TMP/port")"
    check "os.exit code is the exit code (${win%%:*})" test "$rc" = 5
    check "scripts see the layout suffix (${win%%:*})" has_out "base ran, suffix=[${win#*:}]"
    check "launch run: no JNI warning (${win%%:*})" no_warning
  done
  kill "$dev"

  # A script that fails: the error screen, the error as it reads on it (named by the content
  # name), exit code 4; --keep-going runs on as the app always did.
  mkdir -p "$TMP/broken"
  echo 'print("base ran")' >"$TMP/broken/base.out"
  printf 'local reels = nil\nprint(#reels)\n' >"$TMP/broken/core.out"
  echo 'print("game ran")' >"$TMP/broken/game.out"
  "$DEVSERVER" --root "$TMP/broken" --port 0 --port-file "$TMP/bport" >"$TMP/dev.log" 2>&1 &
  dev=$!
  for _ in $(seq 50); do [ -s "$TMP/bport" ] && break; sleep 0.1; done
  broken="--fast --frames 600 --update-server http://127.0.0.1:$(cat "$TMP/bport")"
  # shellcheck disable=SC2086
  run $broken --writable "$TMP/w9" --screenshot-dir "$TMP/shots9"
  check "a failing launch script: exit 4 (got $rc)" test "$rc" = 4
  check "the scripts after it ran (the launch goes on)" has_out "game ran"
  check "the error by content name" has_err "[LUA ERROR] core.out:2: attempt to get length of local 'reels' (a nil value)"
  check "no downloaded copy's path" bash -c "! grep -q 'Application Support' '$TMP/err'"
  check "the report: file and line" has_err "  Script error in core.out, line 2"
  check "the report: the traceback" has_err "    core.out:2: in main chunk"
  check "the exit code said" has_err "tarnwick-player: exit code 4 (--keep-going runs on after script errors)"
  check "the error screen's screenshot" has_out "screenshot: $TMP/shots9/script-error.png"
  check "a picture" bash -c "head -c 8 '$TMP/shots9/script-error.png' | grep -q PNG"
  # shellcheck disable=SC2086
  run $broken --writable "$TMP/w9" --quiet
  check "quiet: still exit 4 and the report" test "$rc" = 4
  check "quiet: still the report" has_err "  Script error in core.out, line 2"
  check "quiet: the engine's error line too" has_err "tarnwick: [LUA ERROR] core.out:2: attempt to get length"
  check "quiet: and nothing but errors" bash -c "! grep -qE '^(tarnwick: warning|I/|D/)' '$TMP/err'"
  # shellcheck disable=SC2086
  run $broken --writable "$TMP/w9" --keep-going
  check "--keep-going: exit code 0, as without it (got $rc)" test "$rc" = 0
  check "--keep-going: no report" bash -c "! grep -q 'stopped the game' '$TMP/err'"
  kill "$dev"

  # A callback that keeps failing stops the game too; one that failed once does not.
  mkdir -p "$TMP/looping"
  cat >"$TMP/looping/game.out" <<'LUA'
local scheduler = Director:sharedDirector():getScheduler()
local frames = 0
scheduler:scheduleScriptFunc(function()
  frames = frames + 1
  if frames == 1 then error("once") end
  if frames == 30 then print("still going") end
  if frames > 40 then local board = nil; board.score = 1 end
end, 0, false)
LUA
  "$DEVSERVER" --root "$TMP/looping" --port 0 --port-file "$TMP/lport" >"$TMP/dev.log" 2>&1 &
  dev=$!
  for _ in $(seq 50); do [ -s "$TMP/lport" ] && break; sleep 0.1; done
  run --fast --frames 1500 --writable "$TMP/w10" --update-server "http://127.0.0.1:$(cat "$TMP/lport")"
  check "a callback that keeps failing: exit 4 (got $rc)" test "$rc" = 4
  check "one failure did not stop it" has_out "still going"
  check "the report names the callback" has_err "in a callback (the function at game.out:3) that failed on each of its last 10 calls"
  check "and where it failed" has_err "  Script error in game.out, line 7"
  kill "$dev"

  # What a script prints arrives as it prints it, not when the player ends.
  mkdir -p "$TMP/talk"
  echo 'print("hello from the script")' >"$TMP/talk/game.out"
  "$DEVSERVER" --root "$TMP/talk" --port 0 --port-file "$TMP/tport" >"$TMP/dev.log" 2>&1 &
  dev=$!
  for _ in $(seq 50); do [ -s "$TMP/tport" ] && break; sleep 0.1; done
  mkfifo "$TMP/commands"
  "$PLAYER" --fast --input "$TMP/commands" --writable "$TMP/w11" --update-server "http://127.0.0.1:$(cat "$TMP/tport")" \
    >"$TMP/out" 2>"$TMP/err" &
  player=$!
  exec 7>"$TMP/commands"
  echo "wait 600" >&7
  for _ in $(seq 100); do grep -q 'hello from the script' "$TMP/out" && break; sleep 0.1; done
  check "print reaches the output while the player runs" grep -q 'hello from the script' "$TMP/out"
  check "(the player is still running)" kill -0 "$player"
  echo "quit 0" >&7
  exec 7>&-
  wait "$player"
  kill "$dev"

  # Signed releases: the public key reaches the update through --set.
  PUBLISH=$(dirname "$PLAYER")/tarnwick-publish
  if [ -x "$PUBLISH" ]; then
    "$PUBLISH" --keygen "$TMP/release.key" >/dev/null
    "$DEVSERVER" --root "$TMP/repo" --sign "$TMP/release.key" --port 0 --port-file "$TMP/sport" >"$TMP/dev.log" 2>&1 &
    dev=$!
    for _ in $(seq 50); do [ -s "$TMP/sport" ] && break; sleep 0.1; done
    signed="--frames 1200 --update-server http://127.0.0.1:$(cat "$TMP/sport")"
    # shellcheck disable=SC2086 # the options are words
    run $signed --writable "$TMP/w7" --set "manifest_public_key=$(cat "$TMP/release.key.pub")"
    check "a release signed with the --set key is taken" test "$rc" = 5
    # shellcheck disable=SC2086
    run $signed --writable "$TMP/w8" --set "manifest_public_key=$(printf '%064d' 0)"
    check "a release signed with another key is refused: exit 3" test "$rc" = 3
    check "and the update says code 11" has_out "finished with code 11"
    kill "$dev"
  fi
fi

echo "player: $passed passed, $failed failed"
test "$failed" = 0
