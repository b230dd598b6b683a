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
# Wine's menu builder would copy the Start-menu entry into the Linux home's menus: kept out.
export WINEPREFIX=${WK_WIN_INSTALL_PREFIX:-$build/wineprefix-install} WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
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
