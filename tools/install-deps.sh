#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the demo need, when any is missing.
# Runs apt-get as root, or through sudo for another user. Packages given as arguments are
# installed too (the package check adds its window manager that way).
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-httpserver-dev qt6-websockets-dev
  libpq-dev postgresql-15 openssl
  xvfb xauth fonts-dejavu-core
  # the window-owner test: a window manager on the virtual X server, and xprop to read it
  openbox x11-utils
  # the icon rendering, the Windows resource check and the Debian package
  qt6-svg-dev binutils-mingw-w64-x86-64 dpkg-dev file
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
else
  command -v sudo >/dev/null || { echo "Missing packages and no sudo: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
