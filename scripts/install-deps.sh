#!/usr/bin/env bash
# Installs the Debian packages listed in deps/debian-packages.txt that are not
# yet present, with apt-get. Installing needs root or sudo; nothing is asked
# for when every package is already there.
#
#   MV_SKIP_DEPS=1            skip this step (packages installed by other means)
#   MV_APT_LOCK_TIMEOUT=600   seconds to wait for another package install to end
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

if [ "${MV_SKIP_DEPS:-0}" = 1 ]; then
  echo "install-deps.sh: MV_SKIP_DEPS=1, not checking or installing packages."
  exit 0
fi

mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$here/deps/debian-packages.txt" | grep -v '^$')
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps.sh: these packages are missing: ${missing[*]}" >&2
    echo "install-deps.sh: installing them needs root or sudo. Run this script as root, install them" >&2
    echo "by hand, or set MV_SKIP_DEPS=1 if they are present by other means." >&2
    exit 1
  fi
  sudo="sudo"
fi
echo "Installing (as root${sudo:+, through sudo}): ${missing[*]}"

# Another install holding the package manager's lock makes apt-get fail at
# once; wait for it, but not forever.
timeout=${MV_APT_LOCK_TIMEOUT:-600}
deadline=$((SECONDS + timeout))
log=$(mktemp)
trap 'rm -f "$log"' EXIT
apt() {
  local rc waited=0
  while :; do
    rc=0
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get \
      -o "DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0))" "$@" 2>&1 | tee "$log" ||
      rc=${PIPESTATUS[0]}
    [ $rc -eq 0 ] && return 0
    grep -qE 'Could not get lock|Unable to (acquire|lock)' "$log" || return $rc
    if [ $SECONDS -ge $deadline ]; then
      echo "install-deps.sh: the package manager was still locked by another process after ${timeout} s;" >&2
      echo "let that install finish (or raise MV_APT_LOCK_TIMEOUT) and run the command again." >&2
      return $rc
    fi
    if [ $waited -eq 0 ]; then
      echo "install-deps.sh: another process holds the package manager's lock; waiting up to ${timeout} s..."
      waited=1
    fi
    sleep 1
  done
}
apt update -q
apt install -y -q --no-install-recommends "${missing[@]}"
