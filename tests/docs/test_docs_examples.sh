#!/usr/bin/env bash
# The docs' examples, run as written: the README's by-hand commands, and the publishing and
# signing examples of docs/content-update.md. Each command is taken from the page itself; only
# what cannot be the same here is replaced: build/ is this build, port 8080 a free port, the
# /tmp folders and the example hosts temporary folders and servers on 127.0.0.1, and the
# "..." of the signing example the player's other options. An app that ends its update with
# any code but 0 (code 6 for a main version that is not the app's) fails the example.
# Usage: test_docs_examples.sh BUILD_DIR SOURCE_DIR   (exit 77: no player in this build)
set -u
BUILD=$1
SRC=$2
BIN=$BUILD/bin
[ -x "$BIN/tarnwick-player" ] || { echo "no tarnwick-player in $BIN: skipped"; exit 77; }
TMP=$(mktemp -d)
servers=()
cleanup() {
  for p in "${servers[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  servers=()
}
trap 'cleanup; rm -rf "$TMP"' EXIT

# shellcheck source=tests/check.sh
. "$(dirname "$0")/../check.sh"
on_fail() {
  echo "--- last command: $last"
  echo "--- output"; tail -n 20 "$TMP/out"
}

# The indented code blocks of a section ("## Heading") of a page, one command a line
# (continuation lines joined), block after block; each block ends with a line "#BLOCK".
blocks() { # page heading
  awk -v want="$2" '
    /^## / { in_section = ($0 == "## " want); next }
    !in_section { next }
    /^    / && (prev_blank || in_block) {
      line = substr($0, 5)
      if (joined != "") line = joined " " line
      if (line ~ /\\$/) { sub(/ *\\$/, "", line); joined = line; in_block = 1; next }
      joined = ""; print line; in_block = 1; prev_blank = 0; next
    }
    /^$/ { if (in_block) print "#BLOCK"; in_block = 0; prev_blank = 1; next }
    { if (in_block) print "#BLOCK"; in_block = 0; prev_blank = 0 }
    END { if (in_block) print "#BLOCK" }
  ' "$SRC/$1"
}

PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# What differs here, and nothing else.
localize() {
  sed -e "s#build/bin/#$BIN/#g" -e "s#build/examples/content#$BUILD/examples/content#g" \
      -e "s#/tmp/tw#$TMP/tw#g" -e "s#/tmp/www#$TMP/www#g" -e "s#8080#$PORT#g" \
      -e "s#https://game.example.com#http://127.0.0.1:$PORT#g" -e "s#https://cdn.example.com#http://127.0.0.1:$PORT#g" \
      -e "s#\.\.\.\$#--writable $TMP/signed --update-server http://127.0.0.1:$PORT --frames 600#"
}

last=
# Runs one command line in $TMP/work; a line ending in & starts a server and waits until it
# listens. Sets rc.
run_line() {
  last=$1
  if [[ $1 == *"&" ]]; then
    # exec: the server itself is the background job, so it is the one stopped later.
    eval "exec ${1%&}" >"$TMP/server.log" 2>&1 &
    local pid=$!
    servers+=("$pid")
    rc=1
    for _ in $(seq 200); do
      kill -0 "$pid" 2>/dev/null || break  # it ended (the port taken, say)
      (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && { rc=0; return; }
      sleep 0.05
    done
    cat "$TMP/server.log" >"$TMP/out"
  else
    eval "$1" >"$TMP/out" 2>&1 </dev/null
    rc=$?
  fi
}

# The app's update against what is served now ends with code 0.
updated() { test "$rc" = 0 && grep -q "update: finished with code 0" "$TMP/out"; }

mkdir -p "$TMP/work"
cd "$TMP/work" || exit 1
printf 'print("hello from a script")\n' >script.lua

# ---- README: running parts by hand
n=0
player_line=
while IFS= read -r line; do
  if [ "$line" = "#BLOCK" ]; then n=$((n + 1)); continue; fi
  line=$(printf '%s' "$line" | localize)
  case $line in *tarnwick-player*) player_line=$line ;; esac
  run_line "$line"
  case $line in
    *tarnwick-player*) check "README block $n: the player updates from the devserver" updated ;;
    *"&") check "README block $n: the server listens" test "$rc" = 0 ;;
    *tarnwick-lua*) check "README block $n: the runner runs a script" test "$rc" = 0 -a "$(cat "$TMP/out")" = "hello from a script" ;;
    *) check "README block $n: $line" test "$rc" = 0 ;;
  esac
  # After the publishing commands the player of the first block updates from what they made.
  if [[ $line == *"--static"* ]]; then
    rm -rf "$TMP/tw"
    run_line "$player_line"
    check "README block $n: the published repository updates the player" updated
  fi
  # Each block starts its own server on the port: the one before goes.
  [[ $line == *tarnwick-player* ]] && cleanup
done < <(blocks README.md "Running parts by hand")
check "README: the blocks were found" test "$n" -ge 3
cleanup

# ---- docs/content-update.md: publishing, then signing the same content
cp -r "$BUILD/examples/content" content
serve() { run_line "$BIN/tarnwick-devserver --static www/ --port $PORT &"; }
n=0
while IFS= read -r line; do
  [ "$line" = "#BLOCK" ] && { n=$((n + 1)); continue; }
  run_line "$(printf '%s' "$line" | localize)"
  check "publishing: $line" test "$rc" = 0
done < <(blocks docs/content-update.md "Publishing")
check "publishing: the example was found" test "$n" = 1
serve
run_line "$player_line"
check "publishing: the published repository updates the player" updated
cleanup

n=0
while IFS= read -r line; do
  [ "$line" = "#BLOCK" ] && { n=$((n + 1)); [ "$n" = 1 ] && cleanup; continue; }
  [ "$n" = 0 ] || continue  # the first block holds the commands; the next is a file's text
  line=$(printf '%s' "$line" | localize)
  case $line in *tarnwick-player*) serve ;; esac
  run_line "$line"
  case $line in
    *tarnwick-player*)
      check "signing: the player checks the signature and updates" updated
      check "signing: the signature was checked" grep -q "checkManifestSignature finished" "$TMP/out" ;;
    *) check "signing: $line" test "$rc" = 0 ;;
  esac
done < <(blocks docs/content-update.md "Signing")

echo "docs examples: $passed passed, $failed failed"
test "$failed" = 0
