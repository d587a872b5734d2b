#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice: the development build
# (clang, AddressSanitizer and UndefinedBehaviorSanitizer, fuzz targets run briefly over their seeds)
# and the release build (g++, optimised).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=$(nproc)

for preset in dev release; do
  echo "== $preset build" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
