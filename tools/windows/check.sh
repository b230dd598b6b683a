#!/usr/bin/env bash
# Runs the Windows test programs (tools/windows/build.sh) under Wine, with Qt's offscreen platform,
# against a Linux test cluster (tests/pg/cluster.sh) and the Linux order service on 127.0.0.1.
# Not part of tools/test.sh: it needs the cross build. See README, "Windows".
#
#   bash tools/windows/check.sh [TEST...]      default: every test listed below
#
# Prints one line a program (its QtTest totals) and a summary; exits 0 only when every program
# ran to its totals with nothing failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WK_WIN_BUILD_DIR:-$root/build-win}
host_build=${WK_HOST_BUILD_DIR:-$root/build-win-host}
cache=${WK_WIN_CACHE:-$HOME/.cache/wkalvora-win}
wine=${WK_WINE:-/usr/lib/wine/wine64}

# Program, time limit in seconds, and the zone it runs in. Not here: tst_windowowners, which reads
# the owner an X11 window manager sees (WM_TRANSIENT_FOR, with xprop); Qt gives a Windows window
# its owner from the same transient parent, which tst_app checks.
tests=(
  "db/tst_sqltext 60"
  "db/tst_pgconnection 240 America/Santiago"
  "db/tst_pgquery 240"
  "db/tst_netfaults 400"
  "db/tst_rowstream 240"
  "net/tst_httpclient 120"
  "net/tst_orderservice 120"
  "login/tst_login 300"
  "orders/tst_localtime 60"
  "orders/tst_orderpage 60"
  "retrieval/tst_fetchneworders 400 Europe/Bucharest"
  "retrieval/tst_hostilepages 600"
  "import/tst_orderlog 240"
  "import/tst_importactions 400"
  "import/tst_changedorders 300"
  "orders/tst_fetchandimport 240"
  "orders/tst_orderfaults 400"
  "orders/tst_worklock 240"
  "orders/tst_fetchhealth 240"
  "orders/tst_roundtrips 240"
  "orders/tst_recheck 240"
  "orders/tst_orderdifferences 60"
  "app/tst_app 120"
  "app/tst_mainmenuhealth 240"
  "app/tst_textsfit 120"
  "grid/tst_dbeditors 240"
  "grid/tst_datagrid 300"
  "picker/tst_articlepicker 300"
  "sync/tst_sync 600"
  "sync/tst_syncrecheck 300"
  "sync/tst_synccompanies 400"
  "restart/tst_restart 600"
)
# Functions ("name") or data rows ("name:tag") left out under Wine, separated by "|", each group
# with its reason. Printed with every run.
declare -A left_out=(
  # Windows has no named pipes in the file system and no /dev, and its links are shortcuts: the
  # rows of the saved-login path that put those there. renamedExecutable copies the program to a
  # name without ".exe", which Windows does not start.
  [tst_login]="hostileSavedLoginPath:named pipe|hostileSavedLoginPath:link to /dev/zero|hostileSavedLoginPath:link to /dev/urandom|hostileSavedLoginPath:link to a named pipe outside|hostileSavedLoginPath:link to a 200 MB file outside|hostileSavedLoginPath:link to a login file outside|hostileSavedLoginPath:link to nothing outside|renamedExecutable"
  # These two run the fetch in child processes with their own TZ and compare the zone the child
  # reports with the IANA name they set, some of them POSIX rules: Windows names its zones itself
  # (Wine gives Europe/Bucharest as "FLE Standard Time", which Qt reads as Europe/Kiev, the same
  # rules) and knows no POSIX rules.
  [tst_fetchneworders]="zoneRules|emptyLogStartsThirtyDaysBack"
  # The test writes the page it expects with Qt's own ISO-8859-2 encoder, which the Windows Qt
  # (no ICU) lacks; the program itself decodes ISO-8859-2 there through Windows' code page.
  [tst_orderservice]="padsTheAnswerWithBlanks:1,000 blanks in ISO-8859-2"
  # Windows has no POSIX file modes: setPermissions only sets the read-only attribute there, and
  # the sync reads no mode (src/base/SafeFileRead). What keeps the password file to its owner on
  # Windows is the access list of the folder it is kept in: the user's profile, which Windows
  # leaves to the user and the administrators, or a folder the administrator closes with icacls
  # (README, "From the Windows Task Scheduler"); --help says so (helpSaysHowThePasswordIsKept).
  [tst_sync]="couldNotRun:password file readable by others|couldNotRun:password file readable by the group"
  # Both rows pass, but then the Windows test program does not always end under Wine (two runs in
  # three): the main thread waits without end in libstdc++-6.dll's DLL_PROCESS_DETACH (the last
  # call WINEDEBUG=+module shows), on a semaphore and an event of its own (+server), after every
  # other thread has ended and detached. The cause is not found yet. The rows that stop the server
  # under a single statement (sessionEndsUnderAStatement) end.
  [tst_restart]="bulkImportAcrossRestart:while an order's import runs|bulkImportAcrossRestart:while an order's outcome is stored"
)

started=$(date +%s)
[ -x "$wine" ] || { echo "no Wine at $wine (apt-get install wine64)" >&2; exit 1; }
[ -f "$build/winrt/Qt6Test.dll" ] || { echo "no Windows test build in $build: run tools/windows/build.sh" >&2; exit 1; }
service=$host_build/tools/orderservice/wk-orderservice
[ -x "$service" ] || { echo "no Linux order service at $service: run tools/windows/build.sh" >&2; exit 1; }

# Wine's menu builder would write into the Linux home's menus: kept out.
export WINEPREFIX=${WINEPREFIX:-$cache/wineprefix} WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
mkdir -p "$WINEPREFIX"
winpath() { printf 'Z:%s' "${1//\//\\}"; }   # Wine's drive Z: is the Linux root

state=$build/pgtest
results=$build/wine-results
rm -rf "$results" && mkdir -p "$results"
pids=$results/service-pids
: >"$pids"
cleanup() {
  # Order services a crashed test left running: only those this run started.
  local left=0
  while read -r pid; do
    case $(ps -o stat= -p "$pid" 2>/dev/null || true) in
      '' | Z*) ;;   # gone (or only waiting for its parent to read its exit status)
      *) kill -KILL "$pid" 2>/dev/null && left=$((left + 1)) ;;
    esac
  done <"$pids"
  [ $left -eq 0 ] || echo "$left order services were still running at the end" >&2
  bash "$root/tests/pg/cluster.sh" stop "$state" >/dev/null 2>&1 || true
}
trap cleanup EXIT
bash "$root/tests/pg/cluster.sh" start "$state" "$root/sql" >"$results/cluster.log" 2>&1 \
  || { cat "$results/cluster.log" >&2; exit 1; }

# Wine hands no QT_* variable of Linux to Windows programs (they are meant for the Linux Qt);
# WINEQT_* reaches them as QT_*.
export WINEQT_QPA_PLATFORM=offscreen
# Wine is slower than Linux: a function's own bound is the program's time limit here, not QtTest's
# 300 s (the fuzzed pages take 240 s under Wine alone).
export QTEST_FUNCTION_TIMEOUT=600000
# The offscreen platform reads its fonts from one folder, not from Windows: Wine's own faces, and
# DejaVu Sans for the navigator's arrows and marks, which Windows draws from its symbol face and
# none of Wine's has. Wine's "MS Sans Serif" holds bitmaps only: Qt's FreeType engine gives its
# average character width in font units (611 px), which an empty QLabel's size hint is made of.
fonts=$build/wine-fonts
rm -rf "$fonts" && mkdir -p "$fonts"
cp /usr/share/wine/fonts/*.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$fonts/"
export WINEQT_QPA_FONTDIR; WINEQT_QPA_FONTDIR=$(winpath "$fonts")
export WINEQT_PLUGIN_PATH; WINEQT_PLUGIN_PATH=$(winpath "$build/winrt/plugins")
export WINEPATH; WINEPATH=$(winpath "$build/winrt")
export WK_PGTEST_STATE; WK_PGTEST_STATE=$(winpath "$state")
export WK_BIN_DIR; WK_BIN_DIR=$(winpath "$build")
export WK_SHOTS_DIR; WK_SHOTS_DIR=$(winpath "$results/screenshots")
# The order service is the Linux one, started through this script (tests/support/OrderServiceProcess).
export WK_ORDERSERVICE=$service
export WK_ORDERSERVICE_WINE; WK_ORDERSERVICE_WINE=$(winpath "$root/tools/windows/orderservice-wine.sh")
export WK_WINE_SERVICE_PIDS=$pids
# The other Linux commands a test runs (tests/support/WineLinuxCommand): the restarts of the
# cluster, the Ctrl+C that stops a sync.
export WK_LINUX_WINE; WK_LINUX_WINE=$(winpath "$root/tools/windows/linux-wine.sh")

# The first start of Wine makes its prefix; not counted in any test's time.
"$wine" wineboot -i >/dev/null 2>&1 || true
# A new prefix has no fonts: every glyph would be a box and no width a test measures would mean
# anything. Wine's own faces stand in for Windows' (Tahoma, the dialogs' face, and "MS Sans Serif").
[ -f /usr/share/wine/fonts/tahoma.ttf ] || { echo "no Wine fonts (apt-get install fonts-wine)" >&2; exit 1; }
cp -u /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"

selected=("$@")
failed=0 programs=0 functions=0 rows_passed=0 rows_failed=0 rows_skipped=0
cd "$build"
for entry in "${tests[@]}"; do
  read -r path limit zone <<<"$entry"
  name=${path##*/}
  if [ ${#selected[@]} -gt 0 ] && [[ ! " ${selected[*]} " == *" $name "* ]]; then
    continue
  fi
  exe=$build/tests/$path.exe
  out=$results/$name.txt
  args=()
  excluded=${left_out[$name]:-}
  if [ -n "$excluded" ]; then
    # QtTest runs only the functions and rows it is given: every one but those left out.
    IFS='|' read -r -a skip <<<"$excluded"
    while read -r _ function tag; do
      [ -n "$function" ] || continue
      wanted=1
      for s in "${skip[@]}"; do
        if [ "$s" = "$function" ] || [ "$s" = "$function:$tag" ]; then wanted=0; fi
      done
      [ $wanted = 0 ] || args+=("$function${tag:+:$tag}")
    done < <(timeout 60 "$wine" "$exe" -datatags 2>/dev/null | tr -d '\r')
    [ ${#args[@]} -gt 0 ] || { echo "FAIL $name: cannot list its test functions"; failed=$((failed + 1)); continue; }
  fi
  # The saved-login file of the Wine account: each program starts without one.
  rm -rf "$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/AppData/Roaming/KyvTamsel.json"
  t0=$(date +%s)
  set +e
  TZ=${zone:-${TZ:-UTC}} timeout "$limit" "$wine" "$exe" -o "$(winpath "$out"),txt" "${args[@]}" >"$results/$name.console" 2>&1
  rc=$?
  set -e
  secs=$(( $(date +%s) - t0 ))
  # Wine's server outlives a program by a few seconds and keeps the time zone it started in: the
  # next program, in a zone of its own, must start a server of its own.
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  programs=$((programs + 1))
  [ -f "$out" ] || : >"$out"
  totals=$(tr -d '\r' <"$out" | grep '^Totals:' || true)
  nfunc=$(tr -d '\r' <"$out" 2>/dev/null | sed -n 's/^[A-Z!]* *: [A-Za-z_0-9]*::\([A-Za-z_0-9]*\)(.*/\1/p' \
          | grep -v -x -e initTestCase -e cleanupTestCase | sort -u | wc -l)
  functions=$((functions + nfunc))
  if [ -z "$totals" ] || [ $rc -ne 0 ]; then
    failed=$((failed + 1))
    echo "FAIL $name (exit $rc, ${secs}s): ${totals:-no totals}"
    tr -d '\r' <"$out" 2>/dev/null | grep -E -A3 '^(FAIL!|QFATAL)' | head -40 || true
  else
    echo "ok   $name (${secs}s, $nfunc functions): $totals"
  fi
  if [ -n "$totals" ]; then
    read -r p f s < <(sed -E 's/^Totals: ([0-9]+) passed, ([0-9]+) failed, ([0-9]+) skipped.*/\1 \2 \3/' <<<"$totals")
    rows_passed=$((rows_passed + p)) rows_failed=$((rows_failed + f)) rows_skipped=$((rows_skipped + s))
  fi
  [ -z "${left_out[$name]:-}" ] || echo "     left out under Wine: ${left_out[$name]//|/, }"
done

echo "Windows tests under Wine: $programs programs, $functions test functions;" \
     "QtTest totals $rows_passed passed, $rows_failed failed, $rows_skipped skipped;" \
     "$failed programs failed; $(( $(date +%s) - started )) s"
[ $failed -eq 0 ]
