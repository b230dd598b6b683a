#!/usr/bin/env bash
# Builds the Debian package, installs it with apt-get, starts the installed /usr/bin/wKalvora under a
# virtual X server with a window manager, checks that its window carries the icon, photographs the
# screen into build/screenshots/installed_main_menu.png and removes the package again
# (--keep leaves it installed). Needs root or sudo: it installs packages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WK_BUILD_DIR:-$root/build}
keep=no
[ "${1:-}" = "--keep" ] && keep=yes

if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi
apt() { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@"; }

# A window manager draws the title bar with the window's icon; xprop reads the icon property.
bash "$root/tools/install-deps.sh" openbox x11-utils

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)" --target wKalvora wk-xshot
(cd "$build" && rm -f wkalvora_*.deb && cpack -G DEB)
deb=$(ls "$build"/wkalvora_*_amd64.deb)
echo "Package: $deb"
dpkg-deb -f "$deb" Package Version Depends
apt install -y -qq "$deb"
[ -x /usr/bin/wKalvora ] || { echo "/usr/bin/wKalvora is not installed" >&2; exit 1; }
ls /usr/share/applications/wkalvora.desktop /usr/share/icons/hicolor/*/apps/wkalvora.*

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
  if [ "$keep" = no ]; then apt remove -y -qq wkalvora >/dev/null || true; fi
}
trap cleanup EXIT

display=:$(( 90 + RANDOM % 100 ))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xprop -root >/dev/null 2>&1 && break; sleep 0.1; done
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

# A clean home: the program must start with nothing saved and nothing configured.
cd /
env -u QT_QPA_PLATFORM HOME="$work" XDG_CONFIG_HOME="$work/config" /usr/bin/wKalvora >"$work/wkalvora.log" 2>&1 &
pids+=($!)
window=
for _ in $(seq 100); do
  window=$(xwininfo -name fMenuKalvora 2>/dev/null | awk '/Window id:/ {print $4}') && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "The main menu did not appear" >&2; cat "$work/wkalvora.log" >&2; exit 1; }
sleep 1
# The icon property runs to thousands of numbers: it goes to a file first, since a reader that
# stops early (head) would end xprop with SIGPIPE, which pipefail turns into a silent exit 141.
xprop -id "$window" _NET_WM_ICON >"$work/icon.txt"
icon=$(head -c 200 "$work/icon.txt")
case "$icon" in
  *"_NET_WM_ICON(CARDINAL) ="*) echo "The main menu's window carries the icon" ;;
  *) echo "The main menu's window has no icon: $icon" >&2; exit 1 ;;
esac
mkdir -p "$build/screenshots"
"$build/tools/xshot/wk-xshot" "$build/screenshots/installed_main_menu.png"
echo "Screenshot: $build/screenshots/installed_main_menu.png"
