#!/usr/bin/env bash
# Installs what the project needs on Debian 12 (only the packages that are missing),
# then configures and builds into build/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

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

build=${QUORVANE_BUILD_DIR:-$top/build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${QUORVANE_BUILD_TYPE:-RelWithDebInfo}
fi
cmake --build "$build" -j"$(nproc)"
