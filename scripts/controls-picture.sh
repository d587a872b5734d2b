#!/usr/bin/env bash
# Draws docs/controls.png, the README's picture of the three controls on and off, light and dark, with
# the control gallery of the release build (built first when missing).
#
#   scripts/controls-picture.sh [-j N]
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=4
if [[ "${1:-}" == "-j" && -n "${2:-}" ]]; then jobs=$2; fi

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target control-gallery
build/release/bin/control-gallery --sheet docs/controls.png
echo "drew docs/controls.png"
