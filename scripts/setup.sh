#!/usr/bin/env bash
# Installs what a stage needs from Debian's archive, when it is missing. Safe to run again.
# Usage: scripts/setup.sh PACKAGE...   (PACKAGE:ARCH enables that foreign architecture first)
set -euo pipefail

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for package in "$@"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -gt 0 ] || exit 0

# A package of another architecture (wine32:i386) needs that architecture known to dpkg.
for package in "${missing[@]}"; do
  case $package in
    *:*)
      arch=${package##*:}
      if [ "$arch" != "$(dpkg --print-architecture)" ] &&
        ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        echo "setup: adding architecture $arch"
        as_root dpkg --add-architecture "$arch"
      fi
      ;;
  esac
done
echo "setup: installing ${missing[*]}"
as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "${missing[@]}" >/dev/null
