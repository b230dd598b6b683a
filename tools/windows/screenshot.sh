#!/usr/bin/env bash
# Installs wkalvora-1.0.0-setup.exe in a fresh Wine prefix, starts the installed wKalvora.exe with
# Qt's "windows" platform in a Wine desktop on a virtual X display (Xvfb), and saves a picture of
# the screen: the main menu with its icon in the caption.
#   bash tools/windows/screenshot.sh [OUT.png]     default docs/windows_main_menu.png
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WK_WIN_BUILD_DIR:-$root/build-win}
host_build=${WK_HOST_BUILD_DIR:-$root/build-win-host}
out=${1:-$root/docs/windows_main_menu.png}
wine=${WK_WINE:-/usr/lib/wine/wine64}
wineserver=/usr/lib/wine/wineserver
xshot=$host_build/tools/xshot/wk-xshot
[ -x "$xshot" ] || cmake --build "$host_build" --target wk-xshot >/dev/null
# Wine's menu builder would write into the Linux home's menus: kept out. Wine's own Visual C++
# runtime is off, as on a clean Windows.
export WINEPREFIX=${WK_WIN_SHOT_PREFIX:-$build/wineprefix-shot} WINEDEBUG=-all \
  WINEDLLOVERRIDES="winemenubuilder.exe=d;vcruntime140,vcruntime140_1,msvcp140,msvcp140_1,concrt140=d"
rm -rf "$WINEPREFIX"

display=:$(( 90 + RANDOM % 100 ))
Xvfb "$display" -screen 0 560x460x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=$display
sleep 1

"$wine" wineboot -i >/dev/null 2>&1
"$wineserver" -w
# Wine's own fonts for the caption buttons and the program's "MS Sans Serif", and a sans-serif
# family beside them: the fonts a Windows machine has, as far as Debian ships them.
cp /usr/share/wine/fonts/marlett.ttf /usr/share/wine/fonts/ms_sans_serif.ttf /usr/share/wine/fonts/tahoma*.ttf \
   /usr/share/fonts/truetype/dejavu/DejaVuSans*.ttf \
   "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
"$wine" "$(printf 'Z:%s' "${build//\//\\}")\\wkalvora-1.0.0-setup.exe" /S
"$wineserver" -w

# A Wine desktop of its own draws the Windows caption, the taskbar and the icons itself.
"$wine" explorer /desktop=wKalvora,560x460 'C:\Program Files\wKalvora\wKalvora.exe' >/dev/null 2>&1 &
sleep "${WK_SHOT_WAIT:-12}"
QT_QPA_PLATFORM=xcb "$xshot" "$out"
echo "Saved $out"
