#!/usr/bin/env bash
# Runs one command under a virtual X server of its own with a window manager, as an operator's
# desktop would: Xvfb on a display it picks itself (free whatever else runs), openbox on it, then
# the command with DISPLAY set and Qt's xcb platform. Both are ended when the command ends or the
# time bound passes. Without Xvfb, openbox or xprop it says what is missing and exits 77, which
# CTest reports as skipped (tools/install-deps.sh installs them).
#
#   with-window-manager.sh SECONDS COMMAND [ARGS...]
set -uo pipefail

bound=$1
shift

missing=()
for tool in Xvfb openbox xprop; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIP: no ${missing[*]} on this machine (Debian packages xvfb, openbox, x11-utils; tools/install-deps.sh installs them)"
  exit 77
fi

work=$(mktemp -d)
xvfb_pid=
wm_pid=
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "$wm_pid" ] && wait "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The server writes its display number on the descriptor once it accepts clients.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=:$(head -n1 "$work/display")

# openbox keeps its state under HOME: a folder of this run's own.
HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
# A window manager announces itself on the root window (EWMH) once it manages windows.
wm_ready=no
for _ in $(seq 100); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    wm_ready=yes
    break
  fi
  kill -0 "$wm_pid" 2>/dev/null || break
  sleep 0.1
done
if [ "$wm_ready" != yes ]; then
  echo "openbox did not start on $DISPLAY:" >&2
  cat "$work/openbox.log" >&2
  exit 1
fi
echo "X server $DISPLAY with openbox"

QT_QPA_PLATFORM=xcb timeout --kill-after=5 "$bound" "$@"
code=$?
[ "$code" -eq 124 ] && echo "The command did not end within $bound s" >&2
exit "$code"
