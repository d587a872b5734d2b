#!/usr/bin/env bash
# Copies the README's three pictures from the widget gallery into docs/: the gallery is drawn afresh with
# scripts/gallery.sh on the release build (built first when missing), and the pictures are its files, as
# they are, byte for byte.
#
#   scripts/gallery-pictures.sh [-j N]
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=4
if [[ "${1:-}" == "-j" && -n "${2:-}" ]]; then jobs=$2; fi

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target wexl widget-host WexlWidgets catalogs
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
scripts/gallery.sh --build build/release --out "$out/gallery" >/dev/null

# docs/NAME.png  from  STATE/KIND/PICTURE.png
while read -r name picture; do
  cp "$out/gallery/$picture" "docs/$name.png"
  echo "copied $picture to docs/$name.png"
done <<'PICTURES'
gallery-on-exit-medium-dark on-exit/co.vek.wexl.widget.connection/medium-dark-full-regular.png
gallery-big-group-large-light big-group-rule/co.vek.wexl.widget.group/large-light-full-regular.png
gallery-disconnecting-small-vibrant disconnecting/co.vek.wexl.widget.connection/small-dark-vibrant-accessibility3.png
PICTURES
