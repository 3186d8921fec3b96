#!/usr/bin/env bash
# Renders the window's pictures for docs/ offscreen: docs/screenshots/ at 96 DPI,
# docs/screenshots/144dpi/ and 192dpi/ at 144 and 192 DPI (on a screen large enough for
# the window at each) (each page, the question, the upgrade
# confirmation, the finished message, the notices and the download box).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVANE_BUILD_DIR:-$top/build}
tool=$build/tests/gui/quorvane-screenshots
cmake --build "$build" --target quorvane-screenshots >/dev/null
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
for dpi in 96 144 192; do
  out=$top/docs/screenshots
  [ "$dpi" = 96 ] || out=$out/${dpi}dpi
  mkdir -p "$out"
  QT_QPA_PLATFORM=offscreen:configfile=$top/tests/gui/screens/large.json QT_ENABLE_HIGHDPI_SCALING=0 QT_FONT_DPI=$dpi \
    XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home \
    "$tool" "$out" 2>&1 | grep -v "does not support setting window masks" || true
done
