#!/bin/sh
# Run as a Linux program by a Windows test under Wine (tests/support/WineLinuxCommand, when
# WK_LINUX_WINE names this script). Wine starts a Linux program from a Windows process but gives
# the Windows side no process handle to wait on and no pipes, so what the command printed goes to
# RESULT.out and its exit code to RESULT.status, written last: the test waits for that file.
#   linux-wine.sh run RESULT PROGRAM ARGS...   runs PROGRAM to its end
#   linux-wine.sh interrupt RESULT TEXT        SIGINT to the one Wine process whose command line
#                                              holds TEXT: Wine hands it to the program's Ctrl+C
#                                              handler, as a Ctrl+C in its console would
set -u
mode=$1 result=$2
shift 2
case $mode in
  run)
    "$@" >"$result.out" 2>&1 </dev/null
    status=$?
    ;;
  interrupt)
    # Wine shows a Windows process's command line as its Linux one. One grep reads them all, with
    # the text from a file, so that its own command line does not hold it; this script's does.
    printf '%s\n' "$1" >"$result.text"
    pids=
    for file in $(grep -a -l -F -f "$result.text" /proc/[0-9]*/cmdline 2>/dev/null); do
      pid=${file#/proc/}
      pid=${pid%/cmdline}
      [ "$pid" = $$ ] || pids="$pids $pid"
    done
    rm -f "$result.text"
    text=$1
    set -- $pids
    if [ $# -eq 1 ]; then
      kill -INT "$1" >"$result.out" 2>&1
      status=$?
    else
      echo "$# processes hold \"$text\" on their command line, not one" >"$result.out"
      status=1
    fi
    ;;
  *)
    echo "usage: $0 run|interrupt RESULT ..." >"$result.out"
    status=2
    ;;
esac
echo $status >"$result.status.new"
mv "$result.status.new" "$result.status"
