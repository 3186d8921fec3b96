#!/usr/bin/env bash
# Checks a built Debian package as a packager would before signing it: lintian reports
# no error and no warning, and hardening-check passes on both programs (stack
# protector, fortified libc calls, PIE, read-only relocations, immediate binding).
#
#   scripts/check-package.sh FILE.deb
set -euo pipefail
deb=$1
fail=0
# lintian runs as root only when told to; its report is printed whole.
lintian_args=(--tag-display-limit 0 --display-info)
[ "$(id -u)" -eq 0 ] && lintian_args+=(--allow-root)
report=$(lintian "${lintian_args[@]}" "$deb" 2>&1) || true
[ -n "$report" ] && printf '%s\n' "$report"
if printf '%s\n' "$report" | grep -q '^[EW]: '; then
  echo "FAIL: lintian reports errors or warnings" >&2
  fail=1
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
# Control flow protection (the IBT/SHSTK note) is not asked for: the linker sets it only
# when every object carries it, and Debian 12's C start files (crt1.o, crti.o) do not,
# so no program linked there has it (/usr/bin/ls neither). Every other check must pass.
for program in quorvane quorvane-cli; do
  if ! hardening-check --nocfprotection "$root/usr/bin/$program"; then
    echo "FAIL: hardening-check on $program" >&2
    fail=1
  fi
done
exit $fail
