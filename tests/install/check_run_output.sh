#!/usr/bin/env bash
# ./run as the first command of a pipeline: its standard output is the tool's alone
# (the build's messages go to standard error), so `./run --cli wifi-scan --json |
# python3 -m json.tool` reads one JSON document: the simulated kit networks.
#   check_run_output.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
top=$1
build=$2
# The build folder's own setting, so that ./run's set-up finds nothing to reconfigure
# (or rebuild) while other tests use the folder.
werror=0
grep -q '^QUORVANE_WERROR:BOOL=ON' "$build/CMakeCache.txt" && werror=1
err=$(mktemp)
trap 'rm -f "$err"' EXIT
out=$(QUORVANE_WERROR=$werror QUORVANE_BUILD_DIR="$build" "$top/run" --cli wifi-scan --json 2>"$err") || {
  echo "./run --cli wifi-scan --json failed:" >&2
  cat "$err" >&2
  exit 1
}
if ! printf '%s\n' "$out" | python3 -m json.tool >/dev/null; then
  echo "standard output is not one JSON document:" >&2
  printf '%s\n' "$out" >&2
  exit 1
fi
printf '%s\n' "$out" | python3 -c '
import json, sys
doc = json.load(sys.stdin)
assert doc["version"] == 2, doc
assert "JQZ-5A21" in [n["ssid"] for n in doc["networks"]], doc
'
echo "ok: one JSON document with the simulated kit networks; the build said $(wc -l <"$err") lines on stderr"
