#!/usr/bin/env bash
# Runs one libFuzzer target: first over its seed corpus (tests/fuzz/corpus/NAME), then
# fuzzing for SECONDS. New inputs go to a working corpus in the build folder, never
# into the repository. Prints the runs and executions per second libFuzzer reports.
#
#   scripts/fuzz.sh [--build-dir DIR] [--no-build] NAME SECONDS
#
# NAME: juvc, ini, update_info, uimage, wlan_profile, history. The targets are built with clang
# into DIR (default build-fuzz/) unless --no-build is given.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVANE_FUZZ_BUILD_DIR:-$top/build-fuzz}
do_build=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --no-build) do_build=0; shift ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) break ;;
  esac
done
if [ $# -ne 2 ]; then
  echo "usage: $0 [--build-dir DIR] [--no-build] NAME SECONDS" >&2
  exit 2
fi
name=$1
seconds=$2
seeds=$top/tests/fuzz/corpus/$name
if [ ! -d "$seeds" ]; then
  echo "fuzz.sh: no target named $name (no $seeds)" >&2
  exit 2
fi

if [ "$do_build" = 1 ]; then
  clangxx=$(command -v clang++ || command -v clang++-14 || true)
  if [ -z "$clangxx" ]; then
    echo "fuzz.sh: clang++ is needed (scripts/setup.sh installs it)" >&2
    exit 2
  fi
  if [ ! -f "$build/build.ninja" ]; then
    launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    cmake -S "$top/tests/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$clangxx" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
  fi
  cmake --build "$build" --target "fuzz_$name" -j"${QUORVANE_JOBS:-2}"
fi

bin=$build/fuzz_$name
work=$build/corpus/$name
mkdir -p "$work"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Leaks in the target would show as failures; the timeout catches a hang per input.
set +e
"$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$build/" "$work" "$seeds" >"$log" 2>&1
rc=$?
set -e
if [ $rc -ne 0 ]; then
  cat "$log" >&2
  echo "fuzz.sh: $name FAILED (exit $rc); the input that failed is in $build/" >&2
  exit 1
fi
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
echo "fuzz $name: ${runs:-?} runs in ${seconds} s, ${speed:-?} exec/s, ${cov:-cov: ?}, seeds $(ls "$seeds" | wc -l)"
