#!/usr/bin/env bash
# shellcheck disable=SC2317  # functions called through trap and step
# Tries the README's set-up commands as a new user would: makes a fresh Debian 12 minimal
# system with debootstrap in a folder, adds git, copies this tree in (its commit plus any
# uncommitted changes) and runs `bash scripts/run.sh`, then `bash scripts/test.sh` inside it
# (on a loopback of its own), printing each command's result and time. Mounts and the folder
# go away at the end, also on failure. Needs root and a few GB of disk; takes a while (scripts/soak.sh runs it).
#
#   FRESH_DIR   folder for the system (default: a new one under /var/tmp)
#   FRESH_LOGS  where the commands' output is kept (default: build/fresh-system)
#   MIRROR      Debian mirror (default: the one this machine's apt uses)
#   JOBS        passed on to the commands
set -euo pipefail
# All of it is read before it runs (the braces): the script may change in the tree while it runs.
{
cd "$(dirname "$0")/.."
ROOT=$PWD
SUITE=bookworm

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-system: needs root (debootstrap, chroot, mounts)" >&2
  exit 1
fi

# The Debian mirror and security mirror this machine's apt uses, from one-line and deb822
# sources alike; the mirror is the one that serves the release itself.
apt_uris() { # $1: suite
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v suite="$1" '
      /^[ \t]*#/ { next }
      /^deb[ \t]/ { sub(/\[[^]]*\][ \t]*/, ""); if ($3 == suite) print $2; next }
      /^URIs:/ { uris = $0; sub(/^URIs:[ \t]*/, "", uris) }
      /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) { n = split(uris, u, /[ \t]+/); for (j = 1; j <= n; j++) print u[j] } }
      /^[ \t]*$/ { uris = "" }
    ' "$f"
  done
}
MIRROR=${MIRROR:-$(apt_uris "$SUITE" | head -1)}
MIRROR=${MIRROR:-http://deb.debian.org/debian}
SECURITY=$(apt_uris "$SUITE-security" | head -1)

if ! command -v debootstrap >/dev/null; then
  echo "fresh-system: installing debootstrap"
  # (waits for another apt run to finish rather than failing on its lock)
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends debootstrap >/dev/null
fi

LOGS=${FRESH_LOGS:-$ROOT/build/fresh-system}
mkdir -p "$LOGS"
DIR=${FRESH_DIR:-$(mktemp -d /var/tmp/tarnwick-fresh.XXXXXX)}
DIR=$(realpath "$DIR")
mkdir -p "$DIR"
if [ -n "$(ls -A "$DIR")" ]; then
  echo "fresh-system: $DIR is not empty" >&2
  exit 1
fi

mounts_under() { awk -v d="$DIR" '$5 == d || index($5, d "/") == 1 { print $5 }' /proc/self/mountinfo; }
cleanup() {
  local status=$? p
  trap - EXIT INT TERM
  # Whatever a command left running in the system (a server, say) would keep its mounts busy.
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$DIR" ] && kill -9 "${p#/proc/}" 2>/dev/null
  done
  sleep 0.5
  mounts_under | sort -r | while read -r m; do umount "$m" 2>/dev/null || umount -l "$m" || true; done
  # Never remove a folder that still has the machine's /dev or /proc mounted in it.
  if [ -n "$(mounts_under)" ]; then
    echo "fresh-system: mounts left under $DIR, not removing it:" >&2
    mounts_under >&2
  else
    rm -rf --one-file-system "$DIR"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# One step: its output to a log, its result and time on the terminal.
step() { # $1: log name, $2: what to print, rest: command
  local log=$LOGS/$1.log label=$2 start rc
  shift 2
  start=$(date +%s)
  # In the background, so that a signal reaches the trap at once and not after the command.
  set +e
  "$@" >"$log" 2>&1 &
  wait $!
  rc=$?
  set -e
  printf 'fresh-system: %-26s exit %d after %ds (log %s)\n' "$label" "$rc" "$(($(date +%s) - start))" "$log"
  if [ "$rc" -ne 0 ]; then
    tail -n 40 "$log" | sed 's/^/  | /'
  fi
  return "$rc"
}

echo "fresh-system: Debian $SUITE minbase from $MIRROR into $DIR"
step debootstrap debootstrap debootstrap --variant=minbase --include=git "$SUITE" "$DIR" "$MIRROR"

# The sources a Debian installer writes: the release, its updates and its security fixes.
{
  echo "deb $MIRROR $SUITE main"
  echo "deb $MIRROR $SUITE-updates main"
  [ -z "$SECURITY" ] || echo "deb $SECURITY $SUITE-security main"
} >"$DIR/etc/apt/sources.list"
cp /etc/resolv.conf "$DIR/etc/resolv.conf" 2>/dev/null || true

mount -t proc proc "$DIR/proc"
mount -t sysfs sysfs "$DIR/sys"
mount --rbind /dev "$DIR/dev"
mount --make-rslave "$DIR/dev"
mount -t tmpfs tmpfs "$DIR/run"

# The tree as committed, then what is changed or new in the work tree on top.
TREE=/root/tarnwick
git clone -q --no-checkout "$ROOT" "$DIR$TREE"
git -C "$DIR$TREE" checkout -q --detach "$(git rev-parse HEAD)"
git ls-files -z --modified --others --exclude-standard | while IFS= read -r -d '' f; do
  if [ -e "$f" ]; then
    mkdir -p "$(dirname "$DIR$TREE/$f")" && cp -a "$f" "$DIR$TREE/$f"
  else
    rm -f "$DIR$TREE/$f"
  fi
done
echo "fresh-system: tree at $(git rev-parse --short HEAD)$([ -z "$(git status --porcelain)" ] || echo ' with uncommitted changes')"

# A command as root's shell on that machine runs it: no locale is set up there, and nothing of
# this machine's environment goes in but JOBS.
in_system() { # $1: the command; the rest, if any: what to run chroot under
  local cmd=$1
  shift
  "$@" chroot "$DIR" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" ${JOBS:+JOBS=$JOBS} \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd $TREE && $cmd"
}

# A machine of its own has a loopback of its own: servers that others run here (a development
# server on the main job's port, say) must not answer the commands. The packages come first,
# over this machine's network; the commands' own bootstrap then finds them all installed.
# shellcheck disable=SC2016  # expanded by the inner shell
own_loopback() { unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"; }
if ! command -v ip >/dev/null || ! unshare --net true 2>/dev/null; then
  echo "fresh-system: no network namespace here (unshare, ip): the commands share this machine's loopback"
  own_loopback() { "$@"; }
fi
step bootstrap "bash scripts/bootstrap.sh" in_system "bash scripts/bootstrap.sh" || exit 1

failed=0
for cmd in "bash scripts/run.sh" "bash scripts/test.sh"; do
  step "$(basename "${cmd#bash }" .sh)" "$cmd" in_system "$cmd" own_loopback || failed=1
done
if [ "$failed" -eq 0 ]; then
  echo "fresh-system: both commands passed"
fi
exit "$failed"
}
