#!/bin/sh
# Run as a Linux program by a Windows test under Wine (tests/support/OrderServiceProcess, when
# WK_ORDERSERVICE_WINE names this script). Wine starts a Linux program from a Windows process but
# gives the Windows side no process handle and no pipes, so the output and the process id go
# through files beside STATE instead.
#   orderservice-wine.sh start STATE SERVICE ARGS...   starts the service, returns at once;
#                                                      STATE.out gets its output, STATE.pid its id
#   orderservice-wine.sh stop STATE                    ends it and removes the files
# WK_WINE_SERVICE_PIDS, when set, is a file that collects every id, so that tools/windows/check.sh
# ends what a crashed test left behind.
set -eu
mode=$1 state=$2
shift 2
case $mode in
  start)
    "$@" >"$state.out" 2>"$state.err" </dev/null &
    echo $! >"$state.pid.new"
    mv "$state.pid.new" "$state.pid"
    [ -z "${WK_WINE_SERVICE_PIDS:-}" ] || echo $! >>"$WK_WINE_SERVICE_PIDS"
    ;;
  stop)
    # SIGKILL: a program Wine starts inherits Wine's blocked signals, SIGTERM among them.
    [ ! -f "$state.pid" ] || kill -KILL "$(cat "$state.pid")" 2>/dev/null || true
    rm -f "$state.out" "$state.err" "$state.pid"
    ;;
  *)
    echo "usage: $0 start|stop STATE [SERVICE ARGS...]" >&2
    exit 2
    ;;
esac
