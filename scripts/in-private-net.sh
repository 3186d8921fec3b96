#!/usr/bin/env bash
# Runs a command inside a private network namespace with only loopback up, so that
# nothing it sends leaves the machine. Root uses `unshare -n`; other users get a user
# namespace as well (`unshare -rn`). Exits 97 when neither is possible.
set -euo pipefail
inner='ip link set lo up && exec "$@"'
if unshare -n true 2>/dev/null; then
  exec unshare -n -- sh -c "$inner" sh "$@"
elif unshare -rn true 2>/dev/null; then
  exec unshare -rn -- sh -c "$inner" sh "$@"
fi
echo "No private network namespace can be made here (unshare -n and unshare -rn both failed)." >&2
exit 97
