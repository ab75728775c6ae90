#!/usr/bin/env bash
# Builds the native core for an ARM ABI with Debian's cross toolchain and runs its tests under
# qemu (docs/portability.md):
#
#   bash scripts/cross.sh arm64|armhf           everything: engine, Classes/, libtarnwick.so,
#                                               tarnwick-lua, the devserver and every test
#                                               that needs no JVM
#   bash scripts/cross.sh arm64|armhf --subset  the fast subset: codec, touch records, MD5,
#                                               settings, HTTP client ranges, curl constants
#                                               and the cross-ABI formats
#
# CROSS_BUILD_DIR picks the build folder (default build-ABI), JOBS the parallelism.
# When the host build's test_formats is there (HOST_BUILD_DIR, default build-test), it first
# writes the format fixtures afresh on this machine and the ARM build checks those too.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/cross.sh arm64|armhf [--subset]" >&2
  exit 2
}
abi=${1:-}
case "$abi" in
  arm64 | armhf) ;;
  *) usage ;;
esac
subset=0
case "${2:-}" in
  "") ;;
  --subset) subset=1 ;;
  *) usage ;;
esac

bash scripts/bootstrap.sh cross

JOBS=${JOBS:-$(nproc)}
BUILD=${CROSS_BUILD_DIR:-build-$abi}
HOST_BUILD=${HOST_BUILD_DIR:-build-test}

# The subset's test folders and programs, and the suites it runs from them.
SUBSET_DIRS="net;diag_touch;update_files;engine_services;update_http;curl;formats"
SUBSET_TARGETS=(test_net test_diag_touch test_update_files test_engine_services test_update_http test_curl test_formats)
SUBSET_TESTS='^((Codec|Gatherer|Recorder|MD5Test|FileManTest|UserDefaultTest|ZtHttpClientTest|CurlConstants|CurlOptionTable)\.|(Sizes|Counts)/|Formats)'

# No AddressSanitizer under the emulator (qemu-user cannot give it its shadow memory); no
# benchmarks (they would time the emulator). A warning fails the build, as in the x86-64
# builds: on ARM it is often the first sign of a width or signedness assumption.
config=(-S . -B "$BUILD" "-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/$abi.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo
        -DTARNWICK_BENCH=OFF -DTARNWICK_WERROR=ON)
if [ "$subset" = 1 ]; then
  config+=("-DTARNWICK_TEST_DIRS=$SUBSET_DIRS")
else
  config+=(-DTARNWICK_TEST_DIRS=)
fi
# CROSS_UBSAN=1: UndefinedBehaviorSanitizer (misaligned access, overflow, shifts) under the
# emulator; its runtime is linked in, as the cross one lies outside the target's library path.
ub="" ub_link=""
if [ "${CROSS_UBSAN:-0}" = 1 ]; then
  ub="-fsanitize=undefined -fno-sanitize-recover=all"
  ub_link="$ub -static-libubsan"
fi
config+=("-DCMAKE_C_FLAGS=$ub" "-DCMAKE_CXX_FLAGS=$ub" "-DCMAKE_EXE_LINKER_FLAGS=$ub_link"
         "-DCMAKE_SHARED_LINKER_FLAGS=$ub_link")
cmake "${config[@]}"
if [ "$subset" = 1 ]; then
  cmake --build "$BUILD" -j "$JOBS" --target "${SUBSET_TARGETS[@]}"
else
  cmake --build "$BUILD" -j "$JOBS"
fi

filter=()
[ "$subset" = 1 ] && filter=(-R "$SUBSET_TESTS")
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 600 "${filter[@]}"

# Formats written just now on this machine's own ABI, read on this one.
host_formats=$HOST_BUILD/bin/test_formats
if [ -x "$host_formats" ]; then
  fresh=$(mktemp -d)
  trap 'rm -rf "$fresh"' EXIT
  TARNWICK_FORMATS_WRITE=$fresh "$host_formats" --gtest_brief=1
  TARNWICK_FORMATS_DIR=$fresh ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" -R '^Formats'
else
  echo "cross.sh: no $host_formats; the $abi build was checked against the committed fixtures only"
fi
