#!/bin/sh
# Installs those of the named Debian packages that are missing (as root, or
# through sudo). Waits for another apt to finish rather than failing on its lock.
set -eu
# One dpkg query for all of them: what is installed, by name.
installed="$(dpkg-query -W -f='${Status} ${Package}\n' "$@" 2>/dev/null |
  awk '$3 == "installed" { print $4 }')"
need=""
for pkg in "$@"; do
  printf '%s\n' "$installed" | grep -qx -- "$pkg" || need="$need $pkg"
done
[ -n "$need" ] || exit 0
echo "== installing:$need"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 update -q
# shellcheck disable=SC2086
$sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q $need
