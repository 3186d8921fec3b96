#!/usr/bin/env bash
# Builds the benchmarks and nothing else, runs them inside a private network namespace
# and prints one table: figure, tool, reference, ratio. A ratio is the median of the
# tool/reference ratios of runs paired in the same process (alternated A B A B), with
# their smallest and largest. Each benchmark's full output is kept in
# <build>/bench-logs/<name>.log.
#   scripts/bench.sh [NAME...]     e.g. scripts/bench.sh upgrade startup (a benchmark's
#                                  name, or its folder's: update)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
QUORVANE_SETUP_PACKAGES_ONLY=1 "$top/scripts/setup.sh"
build=${QUORVANE_BUILD_DIR:-$top/build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${QUORVANE_BUILD_TYPE:-RelWithDebInfo}
fi
cmake --build "$build" --target benchmarks -j"${QUORVANE_JOBS:-$(nproc)}"

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for b in "$build"/bench/*/bench_*; do [ -f "$b" ] && [ -x "$b" ] && names+=("$(basename "$b" | sed 's/^bench_//')"); done
fi
logs=$build/bench-logs
mkdir -p "$logs"
rows=$logs/rows.txt
: >"$rows"
for name in "${names[@]}"; do
  b=$(find "$build/bench" -maxdepth 2 -type f -perm -u+x -name "bench_$name" | head -n 1)
  # Or by its folder: `update` is bench/update/bench_download.
  [ -z "$b" ] && [ -d "$build/bench/$name" ] && b=$(find "$build/bench/$name" -maxdepth 1 -type f -perm -u+x -name 'bench_*' | head -n 1)
  if [ -z "$b" ]; then
    echo "no benchmark bench_$name" >&2
    continue
  fi
  echo "== bench_$name" >&2
  if ! "$top/scripts/in-private-net.sh" "$b" >"$logs/$name.log" 2>&1; then
    echo "bench_$name failed; see $logs/$name.log" >&2
  fi
  grep '^ROW|' "$logs/$name.log" | cut -d'|' -f2- >>"$rows" || true
done
{
  echo "figure|tool|reference|ratio (median, min-max)"
  cat "$rows"
} | column -t -s '|'
