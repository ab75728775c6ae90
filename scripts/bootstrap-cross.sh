#!/usr/bin/env bash
# Installs what the ARM cross builds need (scripts/cross.sh): Debian's cross toolchains, the
# target architectures' own packages of the dependencies (multiarch), and qemu to run what
# they build. Quick when all are present. Run through `bash scripts/bootstrap.sh cross`.
set -euo pipefail

# Debian architecture and GNU triplet of each ABI.
ARCHES=(arm64:aarch64-linux-gnu armhf:arm-linux-gnueabihf)
# The same libraries the native build uses, for the target. tolua++ is not among them: its
# package carries the generator and cannot be installed for two architectures at once.
TARGET_LIBS=(
  liblua5.1-0-dev lua-socket-dev libcurl4-openssl-dev libcjson-dev libstb-dev libsodium-dev zlib1g-dev
  libfreetype-dev libpng-dev libjpeg-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
  # the GL renderer is compiled and linked for the target; its tests do not run under qemu
  libgles-dev libegl-dev
)
# Where the target's tolua++ runtime is unpacked (cmake/toolchains/DebianCross.cmake).
EXTRA=/opt/tarnwick-cross

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

need_arch=()
missing=()
need_tolua=()
for pair in "${ARCHES[@]}"; do
  arch=${pair%%:*}
  triplet=${pair#*:}
  dpkg --print-foreign-architectures | grep -qx "$arch" || need_arch+=("$arch")
  installed "crossbuild-essential-$arch" || missing+=("crossbuild-essential-$arch")
  for p in "${TARGET_LIBS[@]}"; do
    installed "$p:$arch" || missing+=("$p:$arch")
  done
  [ -f "$EXTRA/$triplet/usr/lib/libtolua++5.1.a" ] || need_tolua+=("$pair")
done
installed qemu-user-static || missing+=(qemu-user-static)

if [ ${#need_arch[@]} -eq 0 ] && [ ${#missing[@]} -eq 0 ] && [ ${#need_tolua[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing cross packages. Run as root:" >&2
  for a in "${need_arch[@]}"; do echo "  dpkg --add-architecture $a" >&2; done
  [ ${#missing[@]} -eq 0 ] || echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  [ ${#need_tolua[@]} -eq 0 ] || echo "  bash scripts/bootstrap.sh cross (unpacks tolua++ for the targets)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
for a in "${need_arch[@]}"; do dpkg --add-architecture "$a"; done
if [ ${#need_arch[@]} -gt 0 ] || [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The target's tolua++ runtime: the package of the same version as the native one, unpacked
# beside the system rather than installed into it.
if [ ${#need_tolua[@]} -gt 0 ]; then
  version=$(dpkg-query -W -f='${Version}' 'libtolua++5.1-dev')
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # apt fetches as its own unprivileged user, which must be able to write here.
  chmod 0777 "$work"
  for pair in "${need_tolua[@]}"; do
    arch=${pair%%:*}
    triplet=${pair#*:}
    (cd "$work" && apt-get download -qq "libtolua++5.1-dev:$arch=$version")
    mkdir -p "$EXTRA/$triplet"
    dpkg-deb -x "$work"/libtolua++5.1-dev_*_"$arch".deb "$EXTRA/$triplet"
  done
fi
