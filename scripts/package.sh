#!/usr/bin/env bash
# Builds the Debian package: a release build of the programs only (no tests) in
# build-package/, installed under /usr, packed by CPack with its dependencies
# declared. Prints the package's path; install it with `sudo apt install ./FILE`
# (or `sudo dpkg -i FILE`).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" --deps
out=${QUORVANE_PACKAGE_DIR:-$top/build-package}
cmake -S "$top" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$out" -j"$(nproc)"
(cd "$out" && cpack -G DEB >/dev/null)
deb=$(ls -t "$out"/quorvane_*.deb | head -n 1)
echo "$deb"
dpkg-deb --field "$deb" Package Version Depends Recommends
