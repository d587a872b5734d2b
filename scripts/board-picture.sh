#!/usr/bin/env bash
# Draws docs/board.png, the README's picture of the desktop board: the release build's board on a virtual
# X display, in a fresh app group container after a click on the power switch has connected the
# reference app. Needs Xvfb, xdotool and ImageMagick (scripts/setup.sh installs them).
#
#   scripts/board-picture.sh [-j N] [BOARD OPTION ...]     e.g. --appearance dark --rendering accented
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=4
if [[ "${1:-}" == "-j" && -n "${2:-}" ]]; then jobs=$2; shift 2; fi
out=${BOARD_PICTURE:-docs/board.png}

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target widget-host widget-host-board WexlWidgets wexl

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -m 700 "$tmp/containers" "$tmp/run" "$tmp/data"
export APP_GROUP_CONTAINERS=$tmp/containers XDG_RUNTIME_DIR=$tmp/run XDG_DATA_HOME=$tmp/data \
       XDG_DATA_DIRS=$PWD/build/release/share GSK_RENDERER=cairo GDK_BACKEND=x11 GTK_A11Y=none \
       WIDGET_PLUGIN=$PWD/build/release/lib/wexl/widgets/WexlWidgets.so
unset APP_INTENTS_MAIN_APP WAYLAND_DISPLAY

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s "$tmp/display" ]] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$tmp/display")

H=build/release/bin/widget-host
# The centre of the small widget's switch, from its action in render --json.
read -r x y < <($H render co.vek.wexl.widget.connection --json | python3 -c '
import json, sys
a = next(a for a in json.load(sys.stdin)["actions"] if "intent" in a)
print(a["frame"]["x"] + a["frame"]["width"] / 2, a["frame"]["y"] + a["frame"]["height"] / 2)')
$H click co.vek.wexl.widget.connection "$x" "$y"

$H board --json "$@" >"$tmp/events" 2>"$tmp/errors" &
board=$!
pids+=($board)
for _ in $(seq 300); do grep -q '"event":"shown"' "$tmp/events" && break; sleep 0.1; done
grep -q '"event":"shown"' "$tmp/events" || { cat "$tmp/errors" >&2; echo "the board did not show" >&2; exit 1; }
window=$(xdotool search --onlyvisible --pid "$board" | head -n1)
import -window "$window" "$out"
echo "drew $out"
