#!/usr/bin/env bash
# Packs the build as scripts/package.sh does (CPack's Debian package, into a scratch
# folder, twice: the same file) and checks it as a packager would (scripts/check-package.sh: lintian with
# no error or warning, hardening-check on both programs), then what the package
# declares: its version is VERSION, its dependencies and recommendations.
set -euo pipefail
build=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Packed twice with the time stamps scripts/package.sh gives them: the same bytes.
export SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct 2>/dev/null || echo 1765584000)
version=$(cat "$top/VERSION")
name=quorvane_${version}_$(dpkg --print-architecture).deb
for run in 1 2; do
  (cd "$build" && cpack -G DEB -B "$out/$run" >/dev/null 2>&1)
  [ -f "$out/$run/$name" ] || fail "cpack made no $name: $(ls "$out/$run")"
done
cmp "$out/1/$name" "$out/2/$name" || fail "two packings of one build differ"
deb=$out/1/$name
"$top/scripts/check-package.sh" "$deb" || fail "package checks"

[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "package version is not VERSION"
recommends=$(dpkg-deb --field "$deb" Recommends)
for p in network-manager qt6-wayland; do
  [[ ", $recommends," == *", $p,"* ]] || fail "Recommends lacks $p: $recommends"
done
depends=$(dpkg-deb --field "$deb" Depends)
for p in libcurl4 libqt6widgets6 libqt6dbus6; do
  [[ "$depends" == *"$p"* ]] || fail "Depends lacks $p: $depends"
done
# What goes to /usr/share/doc/quorvane, and nothing a packager would not ship there.
docs=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep '^\./usr/share/doc/quorvane/.' | sort | tr '\n' ' ')
[ "$docs" = "./usr/share/doc/quorvane/README.md.gz ./usr/share/doc/quorvane/changelog.gz ./usr/share/doc/quorvane/copyright " ] \
  || fail "share/doc/quorvane holds: $docs"
echo "package ok"
