#!/usr/bin/env bash
# Builds and runs the benchmarks inside a private network namespace; they print their
# figures. Extra arguments go to every benchmark.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
build=${QUORVANE_BUILD_DIR:-$top/build}
export QUORVANE_BUILD_DIR=$build
exec "$top/scripts/in-private-net.sh" sh -c 'for b in "$QUORVANE_BUILD_DIR"/bench/*/bench_*; do if [ -f "$b" ] && [ -x "$b" ]; then echo "== $(basename "$b")"; "$b" "$@"; fi; done' bench "$@"
