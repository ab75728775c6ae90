#!/usr/bin/env bash
# Runs every benchmark and its reference side by side in one go, then rewrites the generated
# part of docs/performance.md. Everything talks to 127.0.0.1 only; the big files are made in a
# temporary folder that is removed at the end.
#
#   scripts/bench.sh [--quick] [--keep] [--no-page]
#
#   --quick    one repetition of each benchmark program and fewer timed runs (a rough look)
#   --keep     keep the temporary folder (results, fixtures, logs) and print where it is
#   --no-page  leave docs/performance.md alone; the table is printed either way
#
# BENCH_BUILD_DIR (default build-bench) and JOBS (default: cores, at most 4) as usual.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
export LC_ALL=C

QUICK=0 KEEP=0 PAGE=1
for arg in "$@"; do
  case "$arg" in
    --quick) QUICK=1 ;;
    --keep) KEEP=1 ;;
    --no-page) PAGE=0 ;;
    *) echo "usage: scripts/bench.sh [--quick] [--keep] [--no-page]" >&2; exit 2 ;;
  esac
done

START=$EPOCHREALTIME
bash scripts/bootstrap.sh

BUILD=${BENCH_BUILD_DIR:-build-bench}
CORES=$(nproc)
JOBS=${JOBS:-$(( CORES < 4 ? CORES : 4 ))}
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

echo "== build ($BUILD, Release)"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=ON -DTARNWICK_TESTS=ON >/dev/null
PROGRAMS=()
for src in bench/bench_*.cpp; do PROGRAMS+=("$(basename "$src" .cpp)"); done
cmake --build "$BUILD" -j "$JOBS" --target "${PROGRAMS[@]}" tw-fileserver tw-bench-update tw-bench-download tw-bench-sign tarnwick-publish \
  >"$BUILD/bench-build.log" 2>&1 || { tail -40 "$BUILD/bench-build.log" >&2; exit 1; }
BIN=$ROOT/$BUILD/bin

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tw-bench.XXXXXX")
chmod 755 "$WORK"  # nginx's workers run as another user
RESULTS=$WORK/results
mkdir -p "$RESULTS"
NGINX_PID=
cleanup() {
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
  if [ "$KEEP" = 1 ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
# Benchmark programs that make files put them here too.
export TMPDIR=$WORK

ms_between() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.3f", (e - s) * 1000 }'; }
# record KEY VALUE: appends VALUE to the comma list of KEY in shell.tsv.
declare -A SAMPLES=()
record() { SAMPLES[$1]="${SAMPLES[$1]:+${SAMPLES[$1]},}$2"; }
write_samples() {
  : >"$RESULTS/shell.tsv"
  for k in "${!SAMPLES[@]}"; do printf '%s\t%s\n' "$k" "${SAMPLES[$k]}" >>"$RESULTS/shell.tsv"; done
}
# timed KEY COMMAND...: runs the command quietly and records its wall time in ms.
timed() {
  local key=$1; shift
  local s e
  s=$EPOCHREALTIME
  if ! "$@" >/dev/null 2>&1; then echo "failed: $*" >&2; return 1; fi
  e=$EPOCHREALTIME
  record "$key" "$(ms_between "$s" "$e")"
}
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# ---- the Google Benchmark programs ----
if [ "$QUICK" = 1 ]; then REPS=1; else REPS=3; fi
for prog in "${PROGRAMS[@]}"; do
  echo "== $prog"
  args=(--benchmark_out="$RESULTS/$prog.json" --benchmark_out_format=json)
  case "$prog" in
    # Already long: several 256 MiB passes each. One repetition.
    bench_http | bench_md5) ;;
    *) args+=(--benchmark_repetitions="$REPS" --benchmark_report_aggregates_only=true) ;;
  esac
  if ! "$BIN/$prog" "${args[@]}" >"$RESULTS/$prog.txt" 2>&1; then
    echo "   $prog failed; see below" >&2
    tail -5 "$RESULTS/$prog.txt" >&2
  fi
done

# ---- the server and its files ----
echo "== fixtures and nginx"
SRV=$WORK/srv
mkdir -p "$SRV/nginx-tmp"
for attempt in 1 2 3 4 5; do
  PORT=$(free_port)
  rm -rf "$SRV/www" "$SRV/client" "$SRV/curl-out"
  python3 tools/bench/make_fixtures.py "$SRV" "$PORT" --files 1000 --changed 100 --size 10240
  [ -f "$WORK/big.bin" ] || head -c $((256 * 1024 * 1024)) /dev/urandom >"$WORK/big.bin"
  ln -f "$WORK/big.bin" "$SRV/www/big.bin"
  chmod -R a+rX "$SRV"
  cat >"$SRV/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $SRV/nginx.pid;
error_log $SRV/nginx-error.log warn;
events { worker_connections 512; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 60;
  keepalive_requests 100000;
  client_body_temp_path $SRV/nginx-tmp/body;
  proxy_temp_path $SRV/nginx-tmp/proxy;
  fastcgi_temp_path $SRV/nginx-tmp/fastcgi;
  uwsgi_temp_path $SRV/nginx-tmp/uwsgi;
  scgi_temp_path $SRV/nginx-tmp/scgi;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$PORT; root $SRV/www; }
}
EOF
  "$NGINX" -c "$SRV/nginx.conf" -p "$SRV" >"$SRV/nginx.out" 2>&1 &
  NGINX_PID=$!
  for _ in $(seq 50); do
    curl -sf -o /dev/null "http://127.0.0.1:$PORT/static/kestrel3/android/version_1.0.html" && break
    sleep 0.1
  done
  if curl -sf -o /dev/null "http://127.0.0.1:$PORT/static/kestrel3/android/version_1.0.html"; then break; fi
  kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; NGINX_PID=
  if [ "$attempt" = 5 ]; then cat "$SRV/nginx.out" "$SRV/nginx-error.log" >&2; echo "nginx did not start" >&2; exit 1; fi
done
URL=http://127.0.0.1:$PORT
# The same release signed, for the signed update runs (the unsigned ones never ask for it).
"$BIN/tarnwick-publish" --keygen "$WORK/release.key" >/dev/null
"$BIN/tw-bench-sign" "$WORK/release.key" "$SRV/www" 1
chmod a+r "$SRV/www/static/kestrel3/android/repository_1.0.json.sig"
PUBLIC_KEY=$(cat "$WORK/release.key.pub")

# ---- MD5 of 256 MiB: the tools on a file of the same size ----
echo "== md5sum and openssl"
cat "$WORK/big.bin" >/dev/null
if [ "$QUICK" = 1 ]; then N=2; else N=5; fi
for _ in $(seq "$N"); do
  timed md5.md5sum_ms md5sum "$WORK/big.bin"
  timed md5.openssl_ms openssl dgst -md5 "$WORK/big.bin"
done

# ---- segmented download of 256 MiB ----
echo "== 256 MiB downloads"
peak() { # peak KEY COMMAND...: max RSS (KiB) of the command into KEY, its wall time into KEY_ms
  local key=$1; shift
  local s e
  s=$EPOCHREALTIME
  /usr/bin/time -f %M -o "$WORK/rss" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  e=$EPOCHREALTIME
  record "${key}_ms" "$(ms_between "$s" "$e")"
  record "${key}_maxrss_kb" "$(tail -1 "$WORK/rss")"
}
for _ in $(seq "$N"); do
  timed dl.curl_null_ms curl -sf -o /dev/null "$URL/big.bin"
  rm -f "$WORK/curl.bin"
  peak dl.curl curl -sf -o "$WORK/curl.bin" "$URL/big.bin"
  rm -f "$WORK/curl.bin"
  peak dl.inmemory "$BIN/tw-bench-download" --in-memory "$URL/big.bin" "$WORK/unused"
done
# The file figures leave 256 MiB of dirty pages each: fewer runs, each from a settled disk.
for _ in $(seq $(( N > 3 ? 3 : N ))); do
  sync
  rm -f "$WORK/curl.bin"
  timed dl.curl_file_sync_ms sh -c "curl -sf -o '$WORK/curl.bin' '$URL/big.bin' && sync '$WORK/curl.bin'"
  rm -f "$WORK/curl.bin"; sync
  rm -f "$WORK/ours.bin"
  peak dl.fileman "$BIN/tw-bench-download" "$URL/big.bin" "$WORK/ours.bin"
  cmp -s "$WORK/ours.bin" "$WORK/big.bin" || { echo "downloaded file differs" >&2; exit 1; }
  rm -f "$WORK/ours.bin"
done
# curl -o FILE alone, for the throughput rows (recorded by peak as dl.curl_ms).
SAMPLES[dl.curl_file_ms]=${SAMPLES[dl.curl_ms]}

# ---- content update of 1,000 files, 100 changed ----
echo "== content update"
if [ "$QUICK" = 1 ]; then N=3; else N=7; fi
for _ in $(seq "$N"); do
  rm -rf "${SRV:?}/home" && mkdir -p "$SRV/home" && cp -a "$SRV/client/Application Support" "$SRV/home/"
  s=$EPOCHREALTIME
  "$BIN/tw-bench-update" --home "$SRV/home" --server "$URL" --trace >"$WORK/update.out" 2>"$WORK/update.trace" ||
    { cat "$WORK/update.out" "$WORK/update.trace" | tail -20 >&2; echo "update failed" >&2; exit 1; }
  e=$EPOCHREALTIME
  record update.ms "$(ms_between "$s" "$e")"
  grep -q 'fetched=100 ' "$WORK/update.out" || { cat "$WORK/update.out" >&2; echo "update fetched the wrong files" >&2; exit 1; }
  # From the first download to the end: the part curl's figure stands for.
  phase=$(awk '/ download file! /{a=$1} /^ *[0-9.]+ ms .* download all file finished!/{b=$1} END{if (a != "" && b != "") printf "%.3f", b - a}' "$WORK/update.trace")
  [ -n "$phase" ] && record update.download_phase_ms "$phase"
  # Signed: the signature fetched beside the manifest and checked before the comparison.
  rm -rf "${SRV:?}/home" && mkdir -p "$SRV/home" && cp -a "$SRV/client/Application Support" "$SRV/home/"
  s=$EPOCHREALTIME
  "$BIN/tw-bench-update" --home "$SRV/home" --server "$URL" --public-key "$PUBLIC_KEY" >"$WORK/update.out" 2>&1 ||
    { tail -20 "$WORK/update.out" >&2; echo "signed update failed" >&2; exit 1; }
  e=$EPOCHREALTIME
  record update.signed_ms "$(ms_between "$s" "$e")"
  grep -q 'fetched=100 ' "$WORK/update.out" || { cat "$WORK/update.out" >&2; echo "signed update fetched the wrong files" >&2; exit 1; }
  rm -rf "$SRV/curl-out" && mkdir -p "$SRV/curl-out"
  timed update.curl_ms curl -sf --no-progress-meter --parallel --parallel-max 4 -K "$SRV/changed.curl"
  [ "$(find "$SRV/curl-out" -mindepth 1 -maxdepth 1 | wc -l)" = 100 ] || { echo "curl fetched the wrong files" >&2; exit 1; }
done

write_samples
{
  printf 'cpu\t%s\n' "$(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)"
  printf 'cores\t%s\n' "$CORES"
  printf 'commit\t%s\n' "$(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git diff --quiet 2>/dev/null || echo ' (with local changes)')"
  printf 'date\t%s\n' "$(date -u +%Y-%m-%d)"
  printf 'build\t%s\n' "$BUILD"
  printf 'duration\t%s\n' "$(awk -v s="$START" -v e="$EPOCHREALTIME" 'BEGIN { printf "%d min %d s", (e - s) / 60, (e - s) % 60 }')"
} >"$RESULTS/info.tsv"

echo
if [ "$PAGE" = 1 ]; then
  python3 tools/bench/report.py "$RESULTS" docs/performance.md
  echo
  echo "docs/performance.md rewritten (generated part)."
else
  cp docs/performance.md "$WORK/performance.md" 2>/dev/null || true
  python3 tools/bench/report.py "$RESULTS" "$WORK/performance.md"
fi
