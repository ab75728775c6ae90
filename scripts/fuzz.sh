#!/usr/bin/env bash
# Runs one libFuzzer target (or "all" of them, several at once) for SECONDS each:
#   scripts/fuzz.sh TARGET SECONDS
# Builds the targets with clang in $FUZZ_BUILD_DIR (default build-fuzz) first. The seed corpus
# fuzz/corpus/TARGET is only read; inputs found on the way go to $FUZZ_BUILD_DIR/corpus/TARGET,
# and a crash input to $FUZZ_BUILD_DIR/artifacts/TARGET/ (keep it under fuzz/regressions/TARGET/
# once fixed). FUZZ_WERROR=ON fails the build on a warning in the project's code (the test
# command sets it). Exits non-zero when any target crashed or broke a property.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

if [ $# -ne 2 ]; then
  echo "usage: scripts/fuzz.sh TARGET|all SECONDS" >&2
  exit 2
fi
TARGET=$1
SECONDS_EACH=$2
BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
JOBS=${FUZZ_JOBS:-$(nproc)}

if [ -z "${FUZZ_NO_BUILD:-}" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_FUZZ=ON \
    -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF "-DTARNWICK_WERROR=${FUZZ_WERROR:-OFF}" >"$BUILD.configure.log" 2>&1 ||
    { cat "$BUILD.configure.log"; exit 1; }
  cmake --build "$BUILD" --target fuzz_targets -j "$JOBS"
fi

# A target is one with a seed corpus and a built program.
all_targets() {
  for d in "$ROOT"/fuzz/corpus/*/; do
    t=$(basename "$d")
    [ -x "$ROOT/$BUILD/bin/fuzz_$t" ] && echo "$t"
  done
}
if [ "$TARGET" = all ]; then
  TARGETS=$(all_targets)
else
  if [ ! -d "$ROOT/fuzz/corpus/$TARGET" ] || [ ! -x "$ROOT/$BUILD/bin/fuzz_$TARGET" ]; then
    echo "no such target: $TARGET (have: $(all_targets | tr '\n' ' '))" >&2
    exit 2
  fi
  TARGETS=$TARGET
fi

run_one() {
  local t=$1 work="$ROOT/$BUILD/corpus/$1" art="$ROOT/$BUILD/artifacts/$1" log="$ROOT/$BUILD/fuzz-$1.log"
  mkdir -p "$work" "$art"
  local seeds=("$ROOT/fuzz/corpus/$t")
  [ -d "$ROOT/fuzz/regressions/$t" ] && seeds+=("$ROOT/fuzz/regressions/$t")
  # The code under test prints on stdout (close_fd_mask=1 silences it); the targets silence
  # the engine's log, so stderr carries the fuzzer's, the sanitizers' and the properties' reports.
  if "$ROOT/$BUILD/bin/fuzz_$t" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
       -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$art/" "$work" "${seeds[@]}" >"$log" 2>&1; then
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "fuzz $t: ${runs:-?} executions in ${SECONDS_EACH}s, no crash"
  else
    echo "fuzz $t: FAILED (log $log)"
    tail -60 "$log"
    return 1
  fi
}
export -f run_one
export ROOT BUILD SECONDS_EACH

# Several at once, each a single process; xargs reports a failure of any of them.
echo "$TARGETS" | xargs -P "$JOBS" -I{} bash -c 'run_one {}'
