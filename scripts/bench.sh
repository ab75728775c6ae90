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
#   --only     some of programs,md5,download,update (comma-separated); implies --no-page
#
# The machine may be shared: the load average is recorded with the results, and every timed
# figure is a median of runs that alternate ours and the reference.
#
# BENCH_BUILD_DIR (default build-bench) and JOBS (default: cores, at most 4) as usual.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
export LC_ALL=C

QUICK=0 KEEP=0 PAGE=1 ONLY=programs,md5,download,update
usage() { echo "usage: scripts/bench.sh [--quick] [--keep] [--no-page] [--only programs,md5,download,update]" >&2; exit 2; }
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

# ---- the servers and their files ----
# One nginx, a server for each size of content repository (100, 1,000 and 10,000 files of
# ~10 KB, a tenth of them stale in the client's folder); the 1,000-file one also serves the
# 256 MiB file.
echo "== fixtures and nginx"
SRV=$WORK/srv
SIZES=(100 1000 10000)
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
    python3 tools/bench/make_fixtures.py "$SRV/f$n" "${PORTS[$n]}" --files "$n" --changed $((n / 10)) --size 10240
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

# ---- segmented download of 256 MiB ----
peak() { # peak KEY COMMAND...: max RSS (KiB) of the command into KEY, its wall time into KEY_ms
  local key=$1; shift
  local s e
  s=$EPOCHREALTIME
  /usr/bin/time -f %M -o "$WORK/rss" "$@" >"$WORK/peak.out" 2>&1 || { echo "failed: $*" >&2; return 1; }
  e=$EPOCHREALTIME
  record "${key}_ms" "$(ms_between "$s" "$e")"
  record "${key}_maxrss_kb" "$(tail -1 "$WORK/rss")"
}
# The driver's own time (request to answer) and the digest of what arrived.
driver_ms() { sed -n 's/.* ms=\([0-9.]*\).*/\1/p' "$WORK/peak.out"; }
driver_md5() { sed -n 's/.* md5=\([0-9a-f]*\).*/\1/p' "$WORK/peak.out"; }
if part download; then
  echo "== 256 MiB downloads"
  BIG_MD5=$(md5sum "$WORK/big.bin" | cut -d' ' -f1)
  for _ in $(seq "$N"); do
    timed dl.curl_null_ms curl -sf -o /dev/null "$URL/big.bin"
    # curl's own count from the request to the last byte: the in-memory figure's boundaries.
    record dl.curl_null_transfer_ms "$(curl -sf -o /dev/null -w '%{time_total}' "$URL/big.bin" | awk '{printf "%.3f", $1 * 1000}')"
    rm -f "$WORK/curl.bin"
    peak dl.curl curl -sf -o "$WORK/curl.bin" "$URL/big.bin"
    rm -f "$WORK/curl.bin"
    peak dl.inmemory "$BIN/tw-bench-download" --in-memory "$URL/big.bin" "$WORK/unused"
    [ "$(driver_md5)" = "$BIG_MD5" ] || { cat "$WORK/peak.out" >&2; echo "the body in memory is not the file" >&2; exit 1; }
    record dl.inmemory_transfer_ms "$(driver_ms)"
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
fi

# ---- content updates: 100, 1,000 and 10,000 files, a tenth changed ----
# Each round, alternating: our update of a copy of the stale folder (frames back to back); a
# second update right after it (a new version text, the same files: the digests come from the
# cache); the fair minimum for the same work, `md5sum` of the local files then curl fetching
# the changed ones, on another copy; and curl alone. The copies are all made first and left a
# minute before any is used, as a device's files are old when it starts (an update syncs
# files written lately by others itself, the whole file system at once; that case has a row
# of its own, the folder copied just before), then read into the page cache for both sides.
copy_folder() { # copy_folder FIXTURE HOME
  rm -rf "${2:?}" && mkdir -p "$2" && cp -a "$1/client/Application Support" "$2/"
}
update_run() { # update_run KEY N HOME [ARGS...]: one tw-bench-update of N files, its wall time into KEY
  local key=$1 n=$2 home=$3 s e
  shift 3
  s=$EPOCHREALTIME
  "$BIN/tw-bench-update" --home "$home" --server "http://127.0.0.1:${PORTS[$n]}" --trace "$@" \
    >"$WORK/update.out" 2>"$WORK/update.trace" ||
    { tail -20 "$WORK/update.out" "$WORK/update.trace" >&2; echo "update failed" >&2; exit 1; }
  e=$EPOCHREALTIME
  record "$key" "$(ms_between "$s" "$e")"
}
# Reads a folder's files into the page cache (reading leaves their times alone): both sides
# of a round start from cached files, as the other figures do.
warm() { find "$1" -type f -exec cat {} + >/dev/null; }
rounds_for() { if [ "$QUICK" = 1 ]; then echo 2; elif [ "$1" = 10000 ]; then echo 5; else echo 7; fi; }
if part update; then
  echo "== content updates"
  for n in "${SIZES[@]}"; do
    for r in $(seq "$(rounds_for "$n")"); do
      copy_folder "$SRV/f$n" "$SRV/f$n/home.$r"
      copy_folder "$SRV/f$n" "$SRV/f$n/fair.$r"
      [ "$n" = 1000 ] && copy_folder "$SRV/f$n" "$SRV/f$n/signed.$r"
    done
  done
  for r in $(seq $(( QUICK == 1 ? 1 : 3 ))); do copy_folder "$SRV/f1000" "$SRV/f1000/realtime.$r"; done
  echo "   letting the copies settle (a minute)"
  sleep 65
  CONTENT="Application Support/com.brevo.tarnwick"
  for n in "${SIZES[@]}"; do
    FX=$SRV/f$n
    VERSION_FILE=$FX/www/static/kestrel3/android/version_1.0.html
    VERSION=$(cat "$VERSION_FILE")
    changed=$((n / 10))
    echo "   $n files"
    for r in $(seq "$(rounds_for "$n")"); do
      warm "$FX/home.$r"
      warm "$FX/fair.$r"
      update_run "update.$n.ms" "$n" "$FX/home.$r"
      grep -q "fetched=$changed " "$WORK/update.out" || { cat "$WORK/update.out" >&2; echo "update fetched the wrong files" >&2; exit 1; }
      # From the downloads' start to the end, the final syncs included: the part curl's
      # figure stands for (curl's figure also has its process start).
      phase=$(awk '/ download file! /{a=$1} /^ *[0-9.]+ ms .* download all file finished!/{b=$1} END{if (a != "" && b != "") printf "%.3f", b - a}' "$WORK/update.trace")
      [ -n "$phase" ] && record "update.$n.download_phase_ms" "$phase"

      printf '%s' "$VERSION-next" >"$VERSION_FILE"
      update_run "update.$n.second_ms" "$n" "$FX/home.$r"
      printf '%s' "$VERSION" >"$VERSION_FILE"
      grep -q "fetched=0 " "$WORK/update.out" || { cat "$WORK/update.out" >&2; echo "second update fetched files" >&2; exit 1; }

      if [ "$n" = 1000 ]; then
        # Signed: the signature fetched beside the manifest and checked before the comparison.
        warm "$FX/signed.$r"
        update_run update.signed_ms "$n" "$FX/signed.$r" --public-key "$PUBLIC_KEY"
        grep -q "fetched=$changed " "$WORK/update.out" || { cat "$WORK/update.out" >&2; echo "signed update fetched the wrong files" >&2; exit 1; }
        rm -rf "${FX:?}/signed.$r"
      fi

      rm -rf "${FX:?}/curl-out" && mkdir -p "$FX/curl-out"
      timed "update.$n.fair_ms" sh -c "cd '$FX/fair.$r/$CONTENT' && md5sum -- * >/dev/null &&
        curl -sf --no-progress-meter --parallel --parallel-max 4 -K '$FX/changed.curl'"
      [ "$(find "$FX/curl-out" -mindepth 1 -maxdepth 1 | wc -l)" = "$changed" ] || { echo "curl fetched the wrong files" >&2; exit 1; }
      rm -rf "${FX:?}/curl-out" && mkdir -p "$FX/curl-out"
      timed "update.$n.curl_ms" curl -sf --no-progress-meter --parallel --parallel-max 4 -K "$FX/changed.curl"
      rm -rf "${FX:?}/home.$r" "${FX:?}/fair.$r"
    done
  done
  # A folder written just before its update (a first install right after the asset copy):
  # the update syncs the whole file system before it records the version.
  echo "   1000 files copied just before"
  for _ in $(seq $(( QUICK == 1 ? 1 : 3 ))); do
    copy_folder "$SRV/f1000" "$SRV/f1000/fresh"
    update_run update.1000.fresh_ms 1000 "$SRV/f1000/fresh"
  done
  # What a player waits: the same update with frames at 60 a second, in real time.
  echo "   1000 files at 60 frames a second"
  for r in $(seq $(( QUICK == 1 ? 1 : 3 ))); do
    warm "$SRV/f1000/realtime.$r"
    update_run update.1000.realtime_ms 1000 "$SRV/f1000/realtime.$r" --fps 60
    record update.1000.realtime_frames "$(sed -n 's/.* frames=\([0-9]*\).*/\1/p' "$WORK/update.out")"
  done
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
