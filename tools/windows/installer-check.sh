#!/usr/bin/env bash
# Installs wkalvora-1.0.0-setup.exe silently in a fresh Wine prefix, lists what it added (files
# outside C:\windows, registry keys), uninstalls it and lists what is left. Exits 0 only when the
# program's folder, its Start-menu entry and its registry keys are gone again.
#   bash tools/windows/installer-check.sh [SETUP.exe]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WK_WIN_BUILD_DIR:-$root/build-win}
setup=${1:-$build/wkalvora-1.0.0-setup.exe}
wine=${WK_WINE:-/usr/lib/wine/wine64}
# Wine's menu builder would copy the Start-menu entry into the Linux home's menus: kept out. Wine's
# own Visual C++ runtime is switched off: a clean Windows has none, so the programs must not need it.
export WINEPREFIX=${WK_WIN_INSTALL_PREFIX:-$build/wineprefix-install} WINEDEBUG=-all \
  WINEDLLOVERRIDES="winemenubuilder.exe=d;vcruntime140,vcruntime140_1,msvcp140,msvcp140_1,concrt140=d"
work=$build/installer-check
rm -rf "$WINEPREFIX" "$work" && mkdir -p "$work"

files() { (cd "$WINEPREFIX" && find drive_c -path drive_c/windows -prune -o -print | sort); }
key() { "$wine" reg query "$1" >/dev/null 2>&1 && echo "present" || echo "absent"; }
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\wKalvora'
keys=("$uninstall_key" 'HKLM\Software\wKalvora' 'HKCU\Software\KYV\wKalvora')
value() { "$wine" reg query "$uninstall_key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v n="$1" '$1 == n {$1 = $2 = ""; sub(/^ +/, ""); print}'; }

"$wine" wineboot -i >/dev/null 2>&1
/usr/lib/wine/wineserver -w
files >"$work/before.txt"

started=$(date +%s)
"$wine" "$(printf 'Z:%s' "${setup//\//\\}")" /S
/usr/lib/wine/wineserver -w
files >"$work/installed.txt"
echo "Installed in $(( $(date +%s) - started )) s; added:"
comm -13 "$work/before.txt" "$work/installed.txt" | sed 's/^/  + /'
for k in "${keys[@]}"; do echo "  registry $k: $(key "$k")"; done
status=0
# What "Apps & features" shows.
for v in DisplayName DisplayVersion Publisher EstimatedSize; do
  shown=$(value "$v"); echo "  $v: ${shown:-(missing)}"
  [ -n "$shown" ] || status=1
done
# The installed programs start: the sync's help ends with exit 0, and wKalvora.exe (on a virtual
# X display) is still running after 15 s, where a DLL it cannot load ends it at once.
installed='C:\Program Files\wKalvora'
if help=$("$wine" "$installed\wkalvora-sync.exe" --help 2>"$work/sync-help.err"); then
  echo "  wkalvora-sync.exe --help: exit 0, $(wc -l <<<"$help") lines"
else
  echo "  wkalvora-sync.exe --help: exit $? $(head -3 "$work/sync-help.err")"; status=1
fi
set +e
display=:$(( 90 + RANDOM % 100 ))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
DISPLAY=$display timeout 15 "$wine" "$installed\wKalvora.exe" >"$work/app.out" 2>&1
rc=$?
/usr/lib/wine/wineserver -k 2>/dev/null
kill "$xvfb" 2>/dev/null
set -e
if [ $rc -eq 124 ]; then
  echo "  wKalvora.exe: started, still running after 15 s"
else
  echo "  wKalvora.exe: ended with exit $rc: $(head -3 "$work/app.out")"; status=1
fi
# The program keeps the operator's column widths here (QSettings); the uninstall takes them along.
"$wine" reg add 'HKCU\Software\KYV\wKalvora' /v 'gridColumnWidths/check' /d 100 /f >/dev/null 2>&1
echo "  registry HKCU\Software\KYV\wKalvora (the operator's settings): $(key 'HKCU\Software\KYV\wKalvora')"

"$wine" 'C:\Program Files\wKalvora\uninstall.exe' /S
/usr/lib/wine/wineserver -w
files >"$work/uninstalled.txt"
echo "Uninstalled; left compared with before the install:"
comm -13 "$work/before.txt" "$work/uninstalled.txt" | sed 's/^/  + /'
for k in "${keys[@]}"; do
  state=$(key "$k"); echo "  registry $k: $state"
  [ "$state" = absent ] || status=1
done
# NSIS runs the uninstaller from a copy in %TEMP% (so that it can delete uninstall.exe itself);
# that copy is all an uninstall may leave, and only there.
if comm -13 "$work/before.txt" "$work/uninstalled.txt" | grep -v '^drive_c/users/[^/]*/Temp/~nsu[^/]*\.tmp' | grep -q .; then
  status=1
fi
[ $status -eq 0 ] && echo "Clean: nothing of wKalvora is left outside the uninstaller's own copy in %TEMP%." \
                  || echo "NOT clean"
exit $status
