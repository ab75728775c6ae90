#!/usr/bin/env bash
# Installs what is missing, checks the shell scripts, builds, and runs every test: the whole
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, then the threaded parts under
# ThreadSanitizer, then the ARM builds under qemu, then every fuzz target for a short while.
# Any sanitizer report fails its test, and a compiler warning in the project's own code fails
# its build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh

# The shell scripts first: a second's work, and a fault there can hide a failed step.
shellcheck -x .ci/run scripts/*.sh tests/check.sh tests/*/*.sh desktop/tarnwick-player.in

JOBS=${JOBS:-$(nproc)}
ASAN_BUILD=${BUILD_DIR:-build-test}
TSAN_BUILD=${TSAN_BUILD_DIR:-build-tsan}
# Folders whose tests run threads: HTTP clients, event hub, sender, curl event-hub mode.
TSAN_TESTS="net;curl;engine_services;update_http;update_files;diag_dump;update_engine;update_resume;diag_touch;reliability"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp

# A warning in the project's own code fails every build of the test command.
cmake -S . -B "$ASAN_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZE=ON -DTARNWICK_WERROR=ON
cmake --build "$ASAN_BUILD" -j "$JOBS"
ctest --test-dir "$ASAN_BUILD" --output-on-failure -j "$JOBS" --timeout 300
# The main job with each renderer from the build above: the GL renderer's screenshots must be
# the software renderer's within the bound (about 15 seconds).
BUILD_DIR=$ASAN_BUILD bash scripts/renderers.sh

cmake -S . -B "$TSAN_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TSAN=ON -DTARNWICK_BENCH=OFF -DTARNWICK_WERROR=ON \
  "-DTARNWICK_TEST_DIRS=$TSAN_TESTS"
cmake --build "$TSAN_BUILD" -j "$JOBS"
ctest --test-dir "$TSAN_BUILD" --output-on-failure -j "$JOBS" --timeout 300

# ARM under qemu (docs/portability.md): the 64-bit build with every test that needs no JVM,
# the 32-bit build with the fast subset. The formats written by the build above are checked
# on both.
HOST_BUILD_DIR=$ASAN_BUILD bash scripts/cross.sh arm64
HOST_BUILD_DIR=$ASAN_BUILD bash scripts/cross.sh armhf --subset

# Fuzzing: every target for a short while, several at once (clang, libFuzzer). A crash or a
# broken property fails the run; scripts/soak.sh runs them longer.
FUZZ_BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz} FUZZ_JOBS=$JOBS FUZZ_WERROR=ON bash scripts/fuzz.sh all "${FUZZ_SECONDS:-30}"
