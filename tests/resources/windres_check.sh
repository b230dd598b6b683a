#!/usr/bin/env bash
# Compiles the application's resource script with the MinGW resource compiler and checks the result.
# Usage: windres_check.sh <windres> <preprocessor> <rescheck> <rc> <icon-dir> <work-dir> [broken]
#   broken: first damages a copy of the script (the product name) and expects rescheck to catch it.
set -euo pipefail
windres=$1 preprocessor=$2 rescheck=$3 rc=$4 icondir=$5 work=$6 mode=${7:-}
rcdir=$(dirname "$rc")
mkdir -p "$work"
compile() { # <script> <format> <output>
  "$windres" --preprocessor="$preprocessor" --preprocessor-arg=-E --preprocessor-arg=-xc \
    --preprocessor-arg=-DRC_INVOKED -I "$rcdir" -I "$icondir" -O "$2" "$1" "$3"
}

if [ "$mode" = broken ]; then
  sed 's/VALUE "ProductName", "wKalvora"/VALUE "ProductName", "Other"/' "$rc" > "$work/broken.rc"
  if cmp -s "$rc" "$work/broken.rc"; then echo "could not damage the script: ProductName line not found"; exit 1; fi
  compile "$work/broken.rc" res "$work/broken.res"
  set +e
  out=$("$rescheck" res "$work/broken.res")
  status=$?
  set -e
  echo "$out"
  if [ $status -eq 1 ] && grep -q '^FAIL: ProductName is "wKalvora" (found "Other")' <<<"$out"; then
    echo "the damaged product name was caught"
    exit 0
  fi
  echo "the damaged product name was NOT caught (exit $status)"
  exit 1
fi

compile "$rc" res "$work/wkalvora.res"
"$rescheck" res "$work/wkalvora.res"
# The object form, as a MinGW link takes it, must compile too and carry a resource section.
compile "$rc" coff "$work/wkalvora_rc.o"
objdump=${windres%windres}objdump
if [ -x "$(command -v "$objdump")" ]; then
  "$objdump" -h "$work/wkalvora_rc.o" | grep -q '\.rsrc' || { echo "FAIL: no .rsrc section in the object"; exit 1; }
  echo "ok  : the object file carries a .rsrc section"
fi
