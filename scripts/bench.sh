#!/usr/bin/env bash
# Runs every benchmark and its reference side by side in one go, then rewrites the generated
# part of docs/performance.md. Everything talks to 127.0.0.1 only; the big files are made in a
# temporary folder that is removed at the end.
#
#   scripts/bench.sh [--quick] [--keep] [--no-page] [--only PARTS]
#
#   --quick    one repetition of each benchmark program and fewer timed runs (a rough look)
#   --keep     keep the temporary folder (results, fixtures, logs) and print where it is
#   --no-page  leave docs/performance.md alone; the table is printed either way
#   --only     some of programs,md5,download,update,startup (comma-separated); implies --no-page
#
# The machine may be shared: the load average is recorded with the results, and every timed
# figure is a median of runs that alternate ours and the reference.
#
# BENCH_BUILD_DIR (default build-bench) and JOBS (default: cores, at most 3) as usual.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
export LC_ALL=C

QUICK=0 KEEP=0 PAGE=1 ONLY=programs,md5,download,update,startup
usage() { echo "usage: scripts/bench.sh [--quick] [--keep] [--no-page] [--only programs,md5,download,update,startup]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) QUICK=1 ;;
    --keep) KEEP=1 ;;
    --no-page) PAGE=0 ;;
    --only) [ $# -gt 1 ] || usage; ONLY=$2; PAGE=0; shift ;;
    *) usage ;;
  esac
  shift
done
part() { case ",$ONLY," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }

START=$EPOCHREALTIME
LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
bash scripts/bootstrap.sh

BUILD=${BENCH_BUILD_DIR:-build-bench}
CORES=$(nproc)
JOBS=${JOBS:-$(( CORES < 3 ? CORES : 3 ))}
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

echo "== build ($BUILD, Release)"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=ON -DTARNWICK_TESTS=ON >/dev/null
PROGRAMS=()
for src in bench/bench_*.cpp; do PROGRAMS+=("$(basename "$src" .cpp)"); done
cmake --build "$BUILD" -j "$JOBS" --target "${PROGRAMS[@]}" tw-fileserver tw-bench-update tw-bench-download tw-bench-curl \
  tw-bench-sign tarnwick-publish tarnwick-lua tarnwick_player tarnwick_examples \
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
RUN_PROGRAMS=()
part programs && RUN_PROGRAMS=("${PROGRAMS[@]}")
for prog in "${RUN_PROGRAMS[@]}"; do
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

# ---- instructions of one bound call (callgrind counts bench_lua_call's measured loop alone) ----
if part programs && command -v valgrind >/dev/null; then
  echo "== bench_lua_call under callgrind"
  for b in BoundMethod_setSpeed BareCFunction BoundGetPosition/before:0 PointFieldRead TableFieldRead; do
    k=${b%%/*}
    valgrind --tool=callgrind --callgrind-out-file="$RESULTS/callgrind.$k" --toggle-collect='*luaCallLoops*' \
      "$BIN/bench_lua_call" --benchmark_filter="BM_Lua$b\$" --benchmark_min_time=0 >/dev/null 2>&1 || true
    ir=$(callgrind_annotate "$RESULTS/callgrind.$k" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1; exit }')
    # One iteration of 1,000 calls: the total over 1,000 is one call, loop included.
    [ -n "$ir" ] && record "lua_call_ir_$k" "$((ir / 1000))"
  done
fi

# ---- the servers and their files ----
# One nginx, a server for each size of content repository: 100, 1,000 and 10,000 files of
# ~10 KB with a tenth of them stale in the client's folder, and (for the update alone)
# 100,000 files of ~1 KiB with 1 % stale; the 1,000-file one also serves the 256 MiB file.
echo "== fixtures and nginx"
SRV=$WORK/srv
SIZES=(100 1000 10000)
part update && SIZES+=(100000)
changed_of() { if [ "$1" = 100000 ]; then echo 1000; else echo $(($1 / 10)); fi; }
size_of() { if [ "$1" = 100000 ]; then echo 1024; else echo 10240; fi; }
mkdir -p "$SRV/nginx-tmp"
[ -f "$WORK/big.bin" ] || head -c $((256 * 1024 * 1024)) /dev/urandom >"$WORK/big.bin"
declare -A PORTS=()
up() {
  local n
  for n in "${SIZES[@]}"; do
    curl -sf -o /dev/null "http://127.0.0.1:${PORTS[$n]}/static/kestrel3/android/version_1.0.html" || return 1
  done
}
for attempt in 1 2 3 4 5; do
  servers=
  for n in "${SIZES[@]}"; do
    PORTS[$n]=$(free_port)
    rm -rf "${SRV:?}/f$n"
    python3 tools/bench/make_fixtures.py "$SRV/f$n" "${PORTS[$n]}" --files "$n" --changed "$(changed_of "$n")" --size "$(size_of "$n")"
    servers="$servers  server { listen 127.0.0.1:${PORTS[$n]}; root $SRV/f$n/www; }
"
  done
  ln -f "$WORK/big.bin" "$SRV/f1000/www/big.bin"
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
$servers}
EOF
  "$NGINX" -c "$SRV/nginx.conf" -p "$SRV" >"$SRV/nginx.out" 2>&1 &
  NGINX_PID=$!
  for _ in $(seq 50); do up && break; sleep 0.1; done
  if up; then break; fi
  kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; NGINX_PID=
  if [ "$attempt" = 5 ]; then cat "$SRV/nginx.out" "$SRV/nginx-error.log" >&2; echo "nginx did not start" >&2; exit 1; fi
done
URL=http://127.0.0.1:${PORTS[1000]}
# The 1,000-file release signed, for the signed update runs (the unsigned ones never ask for it).
"$BIN/tarnwick-publish" --keygen "$WORK/release.key" >/dev/null
"$BIN/tw-bench-sign" "$WORK/release.key" "$SRV/f1000/www" 1
chmod a+r "$SRV/f1000/www/static/kestrel3/android/repository_1.0.json.sig"
PUBLIC_KEY=$(cat "$WORK/release.key.pub")


# ---- MD5 of 256 MiB: the tools on a file of the same size ----
if [ "$QUICK" = 1 ]; then N=2; else N=5; fi
if part md5; then
  echo "== md5sum and openssl"
  cat "$WORK/big.bin" >/dev/null
  for _ in $(seq "$N"); do
    timed md5.md5sum_ms md5sum "$WORK/big.bin"
    timed md5.openssl_ms openssl dgst -md5 "$WORK/big.bin"
  done
fi

# measured KEY COMMAND...: one run. Records the wall time (KEY_ms), the CPU time of the process
# and every child it waited for (KEY_cpu_ms, user + system; bash's `times` of the subshell's
# children, to the millisecond, where /usr/bin/time gives hundredths) and the largest peak
# memory of any one of them (KEY_maxrss_kb, /usr/bin/time); the command's output is left in
# $WORK/run.out and $WORK/run.err.
measured() {
  local key=$1; shift
  local s e
  s=$EPOCHREALTIME
  ( /usr/bin/time -f %M -o "$WORK/run.time" "$@" >"$WORK/run.out" 2>"$WORK/run.err" && times >"$WORK/run.times" ) ||
    { tail -20 "$WORK/run.out" "$WORK/run.err" >&2; echo "failed: $*" >&2; return 1; }
  e=$EPOCHREALTIME
  record "${key}_ms" "$(ms_between "$s" "$e")"
  # The second line of `times`: the children's user and system time, as 0m0.012s 0m0.004s.
  record "${key}_cpu_ms" "$(sed -n 2p "$WORK/run.times" | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m");
    sub("s", "", p[2]); t += p[1] * 60 + p[2] } printf "%.1f", t * 1000 }')"
  record "${key}_maxrss_kb" "$(tail -1 "$WORK/run.time")"
}
# A driver's own figures from its output line: out_field NAME.
out_field() { sed -n "s/.* $1=\\([^ ]*\\).*/\\1/p" "$WORK/run.out"; }
# The whole process less the check a driver times inside itself (a body in memory digested
# after its transfer): the same boundaries as a reference that checks nothing.
unchecked() { # unchecked KEY: rewrites the last KEY_ms sample as itself less check_ms
  local all=${SAMPLES[${1}_ms]} last check
  last=${all##*,}
  check=$(out_field check_ms)
  SAMPLES[${1}_ms]=${all%"$last"}$(awk -v a="$last" -v b="${check:-0}" 'BEGIN { printf "%.3f", a - b }')
}

# ---- downloads of 256 MiB ----
if part download; then
  echo "== 256 MiB downloads"
  BIG_MD5=$(md5sum "$WORK/big.bin" | cut -d' ' -f1)
  for _ in $(seq "$N"); do
    # Into memory. The limit: curl keeping nothing, its own count and its whole process.
    timed dl.curl_null_ms curl -sf -o /dev/null "$URL/big.bin"
    record dl.curl_null_transfer_ms "$(curl -sf -o /dev/null -w '%{time_total}' "$URL/big.bin" | awk '{printf "%.3f", $1 * 1000}')"
    # The reference: libcurl into a buffer of the content length, in one process, checked after.
    measured dl.curlmem "$BIN/tw-bench-curl" memory "$URL/big.bin" --md5 "$BIG_MD5"
    unchecked dl.curlmem
    record dl.curlmem_transfer_ms "$(out_field ms)"
    measured dl.inmemory "$BIN/tw-bench-download" --in-memory "$URL/big.bin" "$WORK/unused"
    [ "$(out_field md5)" = "$BIG_MD5" ] || { cat "$WORK/run.out" >&2; echo "the body in memory is not the file" >&2; exit 1; }
    unchecked dl.inmemory
    record dl.inmemory_transfer_ms "$(out_field ms)"
    rm -f "$WORK/curl.bin"
    measured dl.curl curl -sf -o "$WORK/curl.bin" "$URL/big.bin"
    rm -f "$WORK/curl.bin"
  done
  # To a file, synced: each leaves 256 MiB of dirty pages, so fewer runs, each from a settled
  # disk. Every file is compared with the served one after its run, outside the time. One
  # untimed run of each side first: the first 256 MiB file of a session took up to three times
  # as long as the next ones here, whichever side wrote it.
  sync
  curl -sf -o "$WORK/curl.bin" "$URL/big.bin" && sync "$WORK/curl.bin" && rm -f "$WORK/curl.bin"
  "$BIN/tw-bench-download" "$URL/big.bin" "$WORK/ours.bin" >/dev/null && rm -f "$WORK/ours.bin"
  for _ in $(seq $(( N > 3 ? 3 : N ))); do
    sync; rm -f "$WORK/curl.bin"
    measured dl.curl_sync sh -c "curl -sf -o '$WORK/curl.bin' '$URL/big.bin' && sync '$WORK/curl.bin'"
    cmp -s "$WORK/curl.bin" "$WORK/big.bin" || { echo "curl's file differs" >&2; exit 1; }
    rm -f "$WORK/curl.bin"; sync
    measured dl.fileman "$BIN/tw-bench-download" "$URL/big.bin" "$WORK/ours.bin"
    cmp -s "$WORK/ours.bin" "$WORK/big.bin" || { echo "downloaded file differs" >&2; exit 1; }
    rm -f "$WORK/ours.bin"; sync
    # The content update's form, digest checked as the bytes arrive; the reference digests
    # them as they arrive too (tee into md5sum), then syncs.
    measured dl.curl_md5_sync bash -c "set -o pipefail; curl -sf '$URL/big.bin' | tee '$WORK/curl.bin' | md5sum | grep -q '^$BIG_MD5 ' && sync '$WORK/curl.bin'"
    rm -f "$WORK/curl.bin"; sync
    measured dl.streamed "$BIN/tw-bench-download" --streamed --md5 "$BIG_MD5" "$URL/big.bin" "$WORK/ours.bin"
    cmp -s "$WORK/ours.bin" "$WORK/big.bin" || { echo "streamed file differs" >&2; exit 1; }
    rm -f "$WORK/ours.bin"
  done
fi

# ---- content updates ----
# Each round, alternating ours and the references:
#   ours       tw-bench-update on a copy of the stale folder (frames back to back), then a
#              second update right after it (a new version text, the same files: the digests
#              come from the cache); signed as well at 1,000 files;
#   serial     the minimum for the same work, one process at a time: `md5sum` of the local
#              files, `curl --parallel --parallel-max 4` of the changed ones, their syncs;
#   parallel   the same with the digests on as many `md5sum` processes as the update has
#              digest threads;
#   second     the minimum of a second update: the version text and the manifest fetched,
#              every local file's stamp read (find's stat of each);
#   transfers  the changed files alone: curl as a process (no digests, no syncs: a limit) and
#              libcurl inside a running process with the update's syncs (tw-bench-curl), the
#              boundaries of the update's own download phase.
# Every fetched file is synced before either side ends, the update's way (on eight threads
# together, then the folder). The copies are all made first and left longer than the digest
# cache's window for recent changes (a minute) before any is used, as a device's files are old
# when it starts: a file changed lately is read again however its stamp looks, and a folder
# with such files is synced whole (the 1,000-file row "copied just before" is that case).
# Then both sides' files are read into the page cache. The references only read the fixture's
# own stale folder, so they need no copy.
DIGEST_THREADS=$(( CORES < 8 ? CORES : 8 ))  # the update's digest threads: the cores, at most eight
record update.digest_threads "$DIGEST_THREADS"
SYNC_THREADS=8                              # the update syncs what it fetched on eight threads
copy_folder() { # copy_folder FIXTURE HOME
  rm -rf "${2:?}" && mkdir -p "$2" && cp -a "$1/client/Application Support" "$2/"
}
update_run() { # update_run KEY N HOME [ARGS...]: one tw-bench-update of N files into KEY_*
  local key=$1 n=$2 home=$3
  shift 3
  measured "$key" "$BIN/tw-bench-update" --home "$home" --server "http://127.0.0.1:${PORTS[$n]}" --trace --timeout 600 "$@"
}
# Reads a folder's files into the page cache (reading leaves their times alone).
warm() { find "$1" -type f -print0 | xargs -0 cat >/dev/null; }
rounds_for() {
  if [ "$QUICK" = 1 ]; then [ "$1" = 100000 ] && echo 1 || echo 2
  else case "$1" in 100000) echo 3 ;; 10000) echo 5 ;; *) echo 7 ;; esac; fi
}
CONTENT="Application Support/com.brevo.tarnwick"
if part update; then
  echo "== content updates"
  for n in "${SIZES[@]}"; do
    for r in $(seq "$(rounds_for "$n")"); do
      copy_folder "$SRV/f$n" "$SRV/f$n/home.$r"
      [ "$n" = 1000 ] && copy_folder "$SRV/f$n" "$SRV/f$n/signed.$r"
    done
  done
  for r in $(seq $(( QUICK == 1 ? 1 : 3 ))); do copy_folder "$SRV/f1000" "$SRV/f1000/realtime.$r"; done
  echo "   letting the copies settle (a minute)"
  sleep 65
  for n in "${SIZES[@]}"; do
    FX=$SRV/f$n
    LOCAL=$FX/client/$CONTENT
    ANDROID=http://127.0.0.1:${PORTS[$n]}/static/kestrel3/android
    VERSION_FILE=$FX/www/static/kestrel3/android/version_1.0.html
    VERSION=$(cat "$VERSION_FILE")
    changed=$(changed_of "$n")
    per=$(( (n + DIGEST_THREADS - 1) / DIGEST_THREADS ))
    per_sync=$(( (changed + SYNC_THREADS - 1) / SYNC_THREADS ))
    FETCH="curl -sf --no-progress-meter --parallel --parallel-max 4 -K '$FX/changed.curl' &&
      find '$FX/curl-out' -type f -print0 | xargs -0 -P $SYNC_THREADS -n $per_sync sync && sync '$FX/curl-out'"
    echo "   $n files"
    warm "$LOCAL"
    for r in $(seq "$(rounds_for "$n")"); do
      warm "$FX/home.$r"
      update_run "update.$n" "$n" "$FX/home.$r"
      grep -q "fetched=$changed " "$WORK/run.out" || { cat "$WORK/run.out" >&2; echo "update fetched the wrong files" >&2; exit 1; }
      # From the downloads' start to the end, the final syncs included.
      phase=$(awk '/ download file! /{a=$1} /^ *[0-9.]+ ms .* download all file finished!/{b=$1} END{if (a != "" && b != "") printf "%.3f", b - a}' "$WORK/run.err")
      [ -n "$phase" ] && record "update.$n.download_phase_ms" "$phase"

      printf '%s' "$VERSION-next" >"$VERSION_FILE"
      update_run "update.$n.second" "$n" "$FX/home.$r"
      grep -q "fetched=0 " "$WORK/run.out" || { cat "$WORK/run.out" >&2; echo "second update fetched files" >&2; exit 1; }
      measured "update.$n.second_min" sh -c "curl -sf -o /dev/null '$ANDROID/version_1.0.html' -o /dev/null '$ANDROID/repository_1.0.json' &&
        find '$FX/home.$r/$CONTENT' -maxdepth 1 -type f -printf '%s %T@ %C@ %i\n' >/dev/null"
      printf '%s' "$VERSION" >"$VERSION_FILE"

      if [ "$n" = 1000 ]; then
        # Signed: the signature fetched beside the manifest and checked before the comparison.
        warm "$FX/signed.$r"
        update_run update.signed "$n" "$FX/signed.$r" --public-key "$PUBLIC_KEY"
        grep -q "fetched=$changed " "$WORK/run.out" || { cat "$WORK/run.out" >&2; echo "signed update fetched the wrong files" >&2; exit 1; }
        rm -rf "${FX:?}/signed.$r"
      fi

      rm -rf "${FX:?}/curl-out" && mkdir -p "$FX/curl-out"
      measured "update.$n.fair" sh -c "cd '$LOCAL' && find . -maxdepth 1 -type f -print0 | xargs -0 md5sum >/dev/null && $FETCH"
      [ "$(find "$FX/curl-out" -mindepth 1 -maxdepth 1 | wc -l)" = "$changed" ] || { echo "curl fetched the wrong files" >&2; exit 1; }
      rm -rf "${FX:?}/curl-out" && mkdir -p "$FX/curl-out"
      measured "update.$n.par" sh -c "cd '$LOCAL' && find . -maxdepth 1 -type f -print0 | xargs -0 -P $DIGEST_THREADS -n $per md5sum >/dev/null && $FETCH"
      [ "$(find "$FX/curl-out" -mindepth 1 -maxdepth 1 | wc -l)" = "$changed" ] || { echo "curl fetched the wrong files" >&2; exit 1; }
      rm -rf "${FX:?}/curl-out" && mkdir -p "$FX/curl-out"
      measured "update.$n.curl" curl -sf --no-progress-meter --parallel --parallel-max 4 -K "$FX/changed.curl"
      rm -rf "${FX:?}/curl-out" && mkdir -p "$FX/curl-out"
      measured "update.$n.fetch" "$BIN/tw-bench-curl" files "$FX/changed.list" --parallel 4 --sync
      record "update.$n.fetch_inprocess_ms" "$(out_field ms)"
      rm -rf "${FX:?}/home.$r"
    done
  done
  # A folder written just before its update (a first install right after the asset copy):
  # the update reads every file again and syncs the whole file system before it records the
  # version. Not a comparison: the reference has nothing like it.
  echo "   1000 files copied just before"
  for _ in $(seq $(( QUICK == 1 ? 1 : 3 ))); do
    copy_folder "$SRV/f1000" "$SRV/f1000/fresh"
    update_run update.1000.fresh 1000 "$SRV/f1000/fresh"
  done
  # What a player waits: the same update with frames at 60 a second, in real time.
  echo "   1000 files at 60 frames a second"
  for r in $(seq $(( QUICK == 1 ? 1 : 3 ))); do
    warm "$SRV/f1000/realtime.$r"
    update_run update.1000.realtime 1000 "$SRV/f1000/realtime.$r" --fps 60
    record update.1000.realtime_frames "$(out_field frames)"
  done
fi

# ---- start-up: our processes to their first work and exit, against the bare runtime's ----
if part startup; then
  echo "== start-up"
  : >"$WORK/empty.lua"
  mkdir -p "$WORK/java" "$WORK/player"
  printf 'public class Empty { public static void main(String[] args) {} }\n' >"$WORK/java/Empty.java"
  javac -d "$WORK/java" "$WORK/java/Empty.java"
  # The player's first start copies its assets: that one is not timed (a start, not an install).
  "$BIN/tarnwick-player" --fast --frames 1 --writable "$WORK/player" >/dev/null 2>&1 </dev/null
  for _ in $(seq $(( QUICK == 1 ? 5 : 21 ))); do
    measured start.lua "$BIN/tarnwick-lua" "$WORK/empty.lua"
    measured start.lua51 lua5.1 -e ''
    measured start.player "$BIN/tarnwick-player" --fast --frames 1 --writable "$WORK/player"
    measured start.jvm java -cp "$WORK/java" Empty
  done </dev/null
fi

write_samples
{
  printf 'cpu\t%s\n' "$(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)"
  printf 'cores\t%s\n' "$CORES"
  printf 'load\t%s before, %s after (1, 5, 15 min)\n' "$LOAD_BEFORE" "$(cut -d' ' -f1-3 /proc/loadavg)"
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
