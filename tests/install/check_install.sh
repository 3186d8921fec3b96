#!/usr/bin/env bash
# Installs the build into a scratch prefix, as `cmake --install build --prefix P`
# would for a user, and checks what a desktop needs from it: the programs (the
# simulator left out), a desktop entry and AppStream metainfo that validate, the icon
# at every size of the hicolor theme, the manual pages, the bash completion, and the
# documents a Debian package carries (copyright, changelog, README), each naming the
# release the programs report.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
id=org.quorvane.quorvane

for p in quorvane quorvane-cli; do
  [ -x "$prefix/bin/$p" ] || fail "bin/$p not installed"
done
[ ! -e "$prefix/bin/juvc-unit-sim" ] || fail "the simulator is installed without QUORVANE_INSTALL_SIMULATOR"
"$prefix/bin/quorvane-cli" --version | grep -qx "quorvane-cli [0-9.]*" || fail "installed quorvane-cli --version"

desktop=$prefix/share/applications/$id.desktop
desktop-file-validate "$desktop" || fail "desktop entry does not validate"
out=$(desktop-file-validate "$desktop" 2>&1); [ -z "$out" ] || fail "desktop entry: $out"
grep -qx "Exec=quorvane" "$desktop" || fail "desktop entry Exec"
grep -qx "Icon=$id" "$desktop" || fail "desktop entry Icon"

metainfo=$prefix/share/metainfo/$id.metainfo.xml
appstreamcli validate --no-net --pedantic "$metainfo" || fail "metainfo does not validate"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "metainfo launchable"
# No address a software centre would show broken (the project has no web site yet).
! grep -q 'example\.\(org\|com\|net\)' "$metainfo" || fail "metainfo holds a placeholder address"
version=$("$prefix/bin/quorvane-cli" --version | cut -d' ' -f2)
# The one place the release is written down.
[ "$version" = "$(cat "$(dirname "$0")/../../VERSION")" ] || fail "quorvane-cli --version $version is not VERSION"
"$prefix/bin/quorvane" --version | grep -qx "quorvane $version" || fail "installed quorvane --version"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo release $version"

for size in 16 22 24 32 48 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
  [ -f "$icon" ] || fail "no $size px icon"
  file -b "$icon" | grep -q "PNG image data, $size x $size," || fail "$icon is not a $size px PNG"
done

for page in quorvane quorvane-cli; do
  man=$prefix/share/man/man1/$page.1.gz
  [ -f "$man" ] || fail "no manual page $page"
  warnings=$(zcat "$man" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "manual page $page: $warnings"
done

doc=$prefix/share/doc/quorvane
copyright=$doc/copyright
[ -f "$copyright" ] || fail "no share/doc/quorvane/copyright"
grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$copyright" \
  || fail "copyright is not in the machine-readable format"
grep -qx "License: GPL-3+" "$copyright" || fail "copyright does not name GPL-3+"
grep -q "<project_license>GPL-3.0-or-later</project_license>" "$metainfo" || fail "metainfo project_license"
for gz in changelog.gz README.md.gz; do
  gzip -t "$doc/$gz" 2>/dev/null || fail "no share/doc/quorvane/$gz, or not gzip"
done
# Newest entry first, and it is the release the programs are.
zcat "$doc/changelog.gz" | sed -n 1p | grep -q "^quorvane ($version) " || fail "changelog's newest entry is not $version"
zcat "$doc/changelog.gz" | grep '^quorvane (' | cut -d'(' -f2 | cut -d')' -f1 | sort -V -r -c -u \
  || fail "changelog entries are not newest first"
# grep -c reads to the end: with -q it would stop at the match and zcat, writing on into
# a closed pipe, would fail the pipeline (pipefail) once the README outgrows one write.
zcat "$doc/README.md.gz" | grep -c "^### JSON output" >/dev/null || fail "README without its JSON output section"
for page in quorvane quorvane-cli; do
  zcat "$prefix/share/man/man1/$page.1.gz" | sed -n 1p | grep -q "\"Quorvane $version\"" || fail "manual page $page names another release"
done

completion=$prefix/share/bash-completion/completions/quorvane-cli
bash -n "$completion" || fail "bash completion does not parse"
# Every option the CLI's help names is one the completion offers.
for option in $("$prefix/bin/quorvane-cli" --help | grep -o -- '--[a-z-]*' | sort -u); do
  grep -q -- "$option" "$completion" || fail "completion misses $option"
done
echo "install layout ok"
