#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: the desktop player when it is
# built, otherwise the engine's status.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh
BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF
cmake --build "$BUILD" -j "$(nproc)"

if [ -x "$BUILD/bin/tarnwick-player" ]; then
  exec "$BUILD/bin/tarnwick-player" "$@"
fi
echo "Built: $(ls "$BUILD"/lib 2>/dev/null | tr '\n' ' ')"
