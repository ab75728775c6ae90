#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quick when all are present.
set -euo pipefail

# `bootstrap.sh cross` also installs the ARM cross toolchains, target libraries and qemu
# (scripts/cross.sh); only the stages that build for ARM pay for them.
if [ "${1:-}" = cross ]; then
  bash "$0"
  exec bash "$(dirname "$0")/bootstrap-cross.sh"
fi

PACKAGES=(
  build-essential cmake pkg-config git
  liblua5.1-0-dev lua5.1 "libtolua++5.1-dev" lua-socket-dev
  libcurl4-openssl-dev libcjson-dev libstb-dev fonts-dejavu-core
  # text and the pictures of content files: the reference parsers for untrusted files
  libfreetype-dev libpng-dev libjpeg-dev
  # the GL renderer: OpenGL ES 2.0 and EGL, and Mesa's software driver for a context with no
  # display (tests, the player's and the runner's --renderer gles)
  libgles-dev libegl-dev libegl-mesa0 libgl1-mesa-dri
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libsodium-dev zlib1g-dev
  openjdk-17-jdk-headless
  # the player's window (AWT) and its test under a virtual display
  openjdk-17-jre xvfb xdotool imagemagick x11-utils
  clang libclang-rt-14-dev shellcheck
  # benchmarks and reliability tests: the reference tools and a server nobody here wrote
  lua-cjson nginx time curl openssl python3 valgrind
)

missing=()
for p in "${PACKAGES[@]}"; do
  # The tolua++ name must be matched literally: apt treats '+' as a pattern.
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
# Installing nginx must not start it as a system service (port 80): the tests start their own.
POLICY=/usr/sbin/policy-rc.d
if [ ! -e "$POLICY" ]; then
  printf '#!/bin/sh\nexit 101\n' > "$POLICY"
  chmod +x "$POLICY"
  trap 'rm -f "$POLICY"' EXIT
fi
# The release's current packages, as a fresh machine gets them: no version is pinned, and the
# tests ask for none, so packages installed earlier at older versions stay as they are. A fresh
# machine's own first apt run (daily updates) may hold apt's locks for a while: wait for it
# (the package lists' lock has no timeout option, so that step is tried again).
APT=(apt-get -o DPkg::Lock::Timeout=600)
for try in 1 2 3 4 5 6 7 8 9 10; do
  "${APT[@]}" update -qq && break
  [ "$try" -eq 10 ] && exit 1
  echo "bootstrap: apt-get update failed, trying again in 30 s" >&2
  sleep 30
done
"${APT[@]}" install -y -qq --no-install-recommends "${missing[@]}"
