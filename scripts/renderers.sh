#!/usr/bin/env bash
# The main job once with each renderer, from one build: the software renderer's screenshots
# (update screen, lobby, every machine, pay table, store and win line) and the GL renderer's
# (OpenGL ES 2.0 in a context of the player's own, Mesa's software driver) must be the same
# picture within tarnwick-imgdiff's bound. Each run starts from an empty folder, so both
# fetch the content and take the same frames.
#
#   BUILD_DIR=build-test bash scripts/renderers.sh     (a build that has the player)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build}
OUT=${RENDERERS_DIR:-$PWD/$BUILD/renderers}
rm -rf "$OUT"
for renderer in software gles; do
  if ! TARNWICK_PREBUILT=1 BUILD_DIR="$BUILD" TARNWICK_RUN_DIR="$OUT/$renderer" \
       bash scripts/run.sh --renderer "$renderer" >"$OUT.$renderer.log" 2>&1; then
    cat "$OUT.$renderer.log" >&2
    echo "renderers: the main job failed with --renderer $renderer" >&2
    exit 1
  fi
done
compared=0
failed=0
for shot in "$OUT"/software/screenshots/*.png; do
  name=$(basename "$shot")
  other="$OUT/gles/screenshots/$name"
  if [ ! -f "$other" ]; then
    echo "renderers: $name has no GL counterpart" >&2
    failed=$((failed + 1))
    continue
  fi
  "$BUILD/bin/tarnwick-imgdiff" "$shot" "$other" || failed=$((failed + 1))
  compared=$((compared + 1))
done
echo "renderers: $compared screenshots compared, $failed different"
[ "$compared" -gt 0 ] && [ "$failed" -eq 0 ]
