#!/usr/bin/env bash
# Walks the whole road of an upgrade in a real ./run on a virtual display (Xvfb),
# clicking as a newcomer does (xdotool), and takes a picture of the window at every
# step (ImageMagick's import) into docs/road/, or the folder given. With
# QV_ROAD_KEYS=1 the road is walked with the keyboard alone (Space, Return, Tab and the
# arrows, where the focus is). QV_ROAD_SCREEN sets the display's size (1280x900);
# QT_FONT_DPI or QT_SCALE_FACTOR, when set, reach the tool.
#
#   scripts/road-screenshots.sh [FOLDER]
#   QV_ROAD_KEYS=1 QT_FONT_DPI=144 scripts/road-screenshots.sh /tmp/road-144-keys
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/docs/road}
QUORVANE_EXTRA_PACKAGES="xdotool imagemagick" "$top/scripts/setup.sh"
mkdir -p "$out"

n=90
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
export DISPLAY=:$n
Xvfb "$DISPLAY" -screen 0 "${QV_ROAD_SCREEN:-1280x900}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
run=
cleanup() {
  if [ -n "${wid:-}" ]; then kill "$(xdotool getwindowpid "$wid" 2>/dev/null)" 2>/dev/null || true; fi
  [ -n "$run" ] && wait "$run" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -f "$netlog"
}
trap cleanup EXIT
sleep 1
# The simulated Wi-Fi tells on standard error what the network does.
netlog=$(mktemp)
"$top/run" >/dev/null 2>"$netlog" &
run=$!

wid=
for _ in $(seq 1 120); do
  wid=$(xdotool search --name '^Camzorva Upgrade Tool' 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && break
  sleep 0.5
done
[ -n "$wid" ] || { echo "The window did not appear." >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$wid")"  # X, Y, WIDTH, HEIGHT

# Places on the window, as fractions of its size (it scales with the screen).
click() { xdotool mousemove --window "$wid" "$(awk "BEGIN{print int($1*$WIDTH)}")" \
  "$(awk "BEGIN{print int($2*$HEIGHT)}")" click 1; }
if [ "${QV_ROAD_KEYS:-0}" = 1 ]; then
  # The focus is where each step needs it: START SEARCHING, the list's first row, YES,
  # Update Firmware, OK.
  key() { xdotool key --delay 120 "$@"; }
  start() { key space; }
  first_network() { key Down Up; shot 02-network-current 0.5 >/dev/null; key Return; }
  yes() { key Return; }
  update() { key Return; }
  ok() { key Return; }
else
  start() { click 0.500 0.587; }
  first_network() { click 0.230 0.310; }
  yes() { click 0.356 0.617; }
  update() { click 0.500 0.769; }
  ok() { click 0.504 0.677; }
fi
# Waits (10 s at most) until the simulated Wi-Fi has said a line N times.
said() { for _ in $(seq 1 100); do [ "$(grep -c "$1" "$netlog" || true)" -ge "$2" ] && return 0; sleep 0.1; done; }
# The screen where the window is (the message box is a window of its own, on top).
shot() { sleep "$2"; import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/$1.png"; echo "$out/$1.png"; }

# The units are heard at the first search after the kit's network is joined (every 5 s).
shot 01-main 3
start;         shot 02-networks 3
first_network; shot 03-join 1
yes;           shot 04-units 6
update;        shot 05-confirm 1
yes;           shot 06-upgrading 6.5
               shot 07-finished 7
# After the resets the kit's network drops and the computer joins Home Office; the
# tool joins the kit's network again once it is back (3 s of reboot).
ok;            shot 08-rebooting 1
said 'the device runs JQZ-5A21' 2
               shot 09-network-regained 0.2
sleep 8
start;         sleep 3; first_network; sleep 1; yes
               shot 10-units-back 2
update;        shot 11-up-to-date 1
ok
