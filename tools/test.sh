#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test (benchmarks excluded).
# The tests start their own PostgreSQL cluster and order service; nothing else must run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WK_BUILD_DIR:-$root/build}

bash "$root/tools/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"
cd "$build"
exec ctest --output-on-failure -j2 -LE bench
