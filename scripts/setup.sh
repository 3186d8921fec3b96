#!/usr/bin/env bash
# Installs what the project needs on Debian 12 (only the packages that are missing),
# then configures and builds into build/ (or $QUORVANE_BUILD_DIR).
#
#   scripts/setup.sh          everything: the programs, the tests and the benchmarks
#   scripts/setup.sh --run    only the programs ./run starts (the tool, its command
#                             line and the simulated kit)
#   scripts/setup.sh --deps   only the packages, no build
#
# QUORVANE_WERROR=1 builds with warnings as errors (CI does).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mode=all
case "${1:-}" in
  --run) mode=run ;;
  --deps) mode=deps ;;
esac

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libcurl4-openssl-dev zlib1g-dev
  u-boot-tools
  python3 python3-dbusmock python3-dbus dbus
  fonts-liberation2 fonts-dejavu-core
  xvfb xauth
  iproute2 util-linux
  clang libclang-rt-14-dev
  # Checks of the desktop files and the Debian package (scripts/package.sh and the
  # install tests: lintian, hardening-check from devscripts).
  desktop-file-utils appstream dpkg-dev file lintian devscripts
)
# Tools a script needs only for itself (road-screenshots.sh: xdotool imagemagick).
read -r -a extra <<< "${QUORVANE_EXTRA_PACKAGES:-}"
packages+=("${extra[@]}")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# Packages only (scripts/bench.sh builds what it needs itself).
[ -n "${QUORVANE_SETUP_PACKAGES_ONLY:-}" ] && exit 0

[ $mode = deps ] && exit 0

build=${QUORVANE_BUILD_DIR:-$top/build}
werror=OFF
[ "${QUORVANE_WERROR:-0}" = 1 ] && werror=ON

# The value a configured build dir holds for a cache entry (empty when unset).
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null; }

configure=()
if [ ! -f "$build/build.ninja" ]; then
  # A first ./run leaves the tests out; ./test switches them on later.
  tests=ON
  [ $mode = run ] && tests=OFF
  configure=(-G Ninja -DCMAKE_BUILD_TYPE="${QUORVANE_BUILD_TYPE:-RelWithDebInfo}" -DQUORVANE_BUILD_TESTS=$tests)
else
  [ $mode = all ] && [ "$(cached QUORVANE_BUILD_TESTS)" != ON ] && configure+=(-DQUORVANE_BUILD_TESTS=ON)
fi
[ "$(cached QUORVANE_WERROR)" != $werror ] && configure+=(-DQUORVANE_WERROR=$werror)
if [ ${#configure[@]} -gt 0 ]; then
  cmake -S "$top" -B "$build" "${configure[@]}"
fi

if [ $mode = run ]; then
  cmake --build "$build" -j"$(nproc)" --target quorvane quorvane-cli juvc-unit-sim
else
  cmake --build "$build" -j"$(nproc)"
fi
