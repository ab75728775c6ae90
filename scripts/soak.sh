#!/usr/bin/env bash
# The long mode of the reliability tests: 60 kill trials (TARNWICK_KILL_TRIALS), the update
# fault, nginx and load tests, every fuzz target for SOAK_FUZZ_SECONDS (default 600) each, the
# binding fuzzer for SOAK_BINDING_SEEDS seeds (default 200) of SOAK_BINDING_CALLS calls
# (default 50000) each, the whole suite on 32-bit ARM under qemu with UndefinedBehaviorSanitizer,
# and
# the README's set-up commands on a fresh Debian 12 system (scripts/fresh-system.sh, as root;
# SOAK_FRESH_SYSTEM=0 leaves it out).
# Uses the sanitized build of scripts/test.sh (build-test) and the fuzz build (build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh
JOBS=${JOBS:-$(nproc)}
BUILD=${BUILD_DIR:-build-test}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TARNWICK_KILL_TRIALS=${TARNWICK_KILL_TRIALS:-60}

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZE=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target test_reliability test_load test_fuzz_inputs tw-update-child tarnwick-lua
# The load test three times over: answers lost now and then would show.
for _ in 1 2 3; do
  ctest --test-dir "$BUILD" --output-on-failure -R 'KillTrials|UpdateFault|Nginx|AsyncLoad|HttpClientLoad|FuzzInputs' \
    -j "$JOBS" --timeout 1800
done
bash scripts/fuzz.sh all "${SOAK_FUZZ_SECONDS:-600}"

# The binding fuzzer, one process per seed, several at once. A sanitizer report, an abort, a
# hang (10 minutes) or a non-zero exit fails the run; the log of a failed seed is kept.
BINDING_LOGS=$BUILD/binding-fuzz
rm -rf "$BINDING_LOGS" && mkdir -p "$BINDING_LOGS"
# shellcheck disable=SC2016 # the inner script's own arguments
seq 1 "${SOAK_BINDING_SEEDS:-200}" | xargs -P "$JOBS" -I{} sh -c \
  'if timeout 600 "$1" --set lua_memory_limit=32M fuzz/binding/binding_fuzz.lua {} "$2" > "$3/{}.log" 2>&1; then tail -1 "$3/{}.log" > "$3/{}.sum" && rm "$3/{}.log"; else echo "binding fuzzer: seed {} failed: $3/{}.log" >&2; exit 255; fi' \
  sh "$BUILD/bin/tarnwick-lua" "${SOAK_BINDING_CALLS:-50000}" "$BINDING_LOGS"
awk '/^binding fuzzer: seed/ { seeds++; calls += $5 } END { printf "binding fuzzer: %d calls over %d seeds, no report\n", calls, seeds }' \
  "$BINDING_LOGS"/*.sum
# The 32-bit ARM build with every test, not only CI's subset, under UndefinedBehaviorSanitizer.
CROSS_UBSAN=1 CROSS_BUILD_DIR=build-armhf-ubsan HOST_BUILD_DIR=$BUILD bash scripts/cross.sh armhf
if [ "${SOAK_FRESH_SYSTEM:-1}" != 0 ]; then
  JOBS=$JOBS bash scripts/fresh-system.sh
fi
