#!/usr/bin/env bash
# The store end to end in the desktop player: the devserver serves tests/store/player as the
# downloaded content, whose base.out fetches the products of the store file, buys one and
# hears the purchase (event 4) and its consumption (event 3).
# Usage: store_in_player.sh PATH/TO/tarnwick-player PATH/TO/tarnwick-devserver
set -u
PLAYER=$1
DEVSERVER=$2
HERE=$(cd "$(dirname "$0")" && pwd)
TMP=$(mktemp -d)
DEV_PID=
cleanup() {
  [ -n "$DEV_PID" ] && kill "$DEV_PID" 2>/dev/null && wait "$DEV_PID" 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT
export TARNWICK_JAVA_OPTS="-Xcheck:jni ${TARNWICK_JAVA_OPTS:-}"

"$DEVSERVER" --root "$HERE/player" --port 0 --port-file "$TMP/port" >"$TMP/dev.log" 2>&1 &
DEV_PID=$!
for _ in $(seq 100); do [ -s "$TMP/port" ] && break; sleep 0.1; done
if [ ! -s "$TMP/port" ]; then echo "FAIL: the devserver did not start"; cat "$TMP/dev.log"; exit 1; fi
PORT=$(cat "$TMP/port")

# Real time, so the update's transfers finish within the frames; the script ends the run.
# --verbose: the store kit's log lines are checked too.
"$PLAYER" --frames 1800 --verbose --writable "$TMP/w" --store "$HERE/player/store.json" \
  --update-server "http://127.0.0.1:$PORT" >"$TMP/out" 2>"$TMP/err" </dev/null
rc=$?

# shellcheck source=tests/check.sh
. "$(dirname "$0")/../check.sh"
line() { sed -n "$1p" "$TMP/store"; }
grep -a '^store: ' "$TMP/out" >"$TMP/store"

check "exit 0" test "$rc" = 0
check "five events" test "$(wc -l <"$TMP/store")" = 5
check "products in the order asked" test "$(line 1)" = "store: 1 gold.small \$0.99 Pile of Gold"
check "price text as the store gives it" test "$(line 2)" = "store: 1 gold.big 19,99 € Chest of Gold"
check "completion after the products" test "$(line 3)" = "store: 2 2"
check "purchase record" grep -q '^store: 4 {.*"productId":"gold.big".*"developerPayload":"player-script"' <(line 4)
check "then its consumption" grep -q '^store: 3 {.*"result":"consumed".*} coins 600000$' <(line 5)
check "recorded by the store" grep -q '"developerPayload":"player-script"' "$TMP/w/desktop_store_purchases.jsonl"
check "token masked in the native log" grep -q 'theJsonPurchaseInfo = .*"purchaseToken":"\*\*\*"' "$TMP/err"
check "token never in the native log" bash -c "! grep -a '^tarnwick: ' '$TMP/err' | grep -q 'desktop-token-'"
check "no JNI warning" bash -c "! grep -qi 'warning' '$TMP/out' '$TMP/err'"

if [ "$failed" -ne 0 ]; then
  echo "--- store lines"; cat "$TMP/store"
  echo "--- stdout"; tail -40 "$TMP/out"
  echo "--- stderr"; tail -60 "$TMP/err"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
