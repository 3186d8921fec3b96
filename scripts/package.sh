#!/usr/bin/env bash
# Builds the Debian package: a release build of the programs only (no tests) in
# build-package/, with Debian's build flags (dpkg-buildflags, every hardening feature),
# installed under /usr, packed by CPack with its dependencies declared, then checked
# as a packager would: lintian (no error, no warning) and hardening-check on both
# programs. Prints the package's path; install it with `sudo apt install ./FILE`
# (or `sudo dpkg -i FILE`).
#
# The same commit gives the same file: every time stamp in the package (and in the
# resources compiled into the programs) is the last commit's (SOURCE_DATE_EPOCH, unless
# set already), and the build folder's path is mapped out of the programs.
#
# QUORVANE_PACKAGE_CHECKS=0 skips lintian and hardening-check.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" --deps
out=${QUORVANE_PACKAGE_DIR:-$top/build-package}

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct 2>/dev/null || stat -c %Y "$top/VERSION")
fi
export SOURCE_DATE_EPOCH

# Debian's flags, as a package build gets them; their -ffile-prefix-map maps the source
# folder (the current one when asked) to ".". The build folder is mapped to "." as well
# (given last, it wins for the files inside it): the programs' build ID is a hash that
# covers the debugging data's folder names, so without it a build in another folder
# would differ in those bytes.
cd "$top"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags() { dpkg-buildflags --get "$1"; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
cflags="$(flags CPPFLAGS) $(flags CFLAGS) -ffile-prefix-map=$out=."
cxxflags="$(flags CPPFLAGS) $(flags CXXFLAGS) -ffile-prefix-map=$out=."
ldflags=$(flags LDFLAGS)
cmake -S "$top" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DQUORVANE_HARDENING=OFF \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$out" -j"$(nproc)"
version=$(cat "$top/VERSION")
arch=$(dpkg --print-architecture)
deb=$out/quorvane_${version}_${arch}.deb
rm -f "$deb"
(cd "$out" && cpack -G DEB >/dev/null)
[ -f "$deb" ] || { echo "package.sh: cpack made no $deb" >&2; exit 1; }
echo "$deb"
dpkg-deb --field "$deb" Package Version Depends Recommends

if [ "${QUORVANE_PACKAGE_CHECKS:-1}" = 1 ]; then
  "$top/scripts/check-package.sh" "$deb"
fi
