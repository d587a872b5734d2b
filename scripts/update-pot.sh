#!/usr/bin/env bash
# Regenerates po/wexl.pot from the sources and merges it into every po/<language>.po.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target wexl-xstrings >/dev/null
build/release/bin/wexl-xstrings --source . --output po/wexl.pot
for po in po/*.po; do
  [ -e "$po" ] || continue
  msgmerge --quiet --update --backup=none --no-fuzzy-matching "$po" po/wexl.pot
done
echo "po/wexl.pot is up to date"
