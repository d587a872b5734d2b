#!/usr/bin/env bash
# Rewrites the golden files under tests/golden/ from what the code prints now: builds the development
# preset, runs the tests labelled "golden" with WEXL_REBASELINE=1 (each writes its outputs instead of
# comparing them), then shows what changed. Review the diff before committing it.
#
#   scripts/rebaseline.sh [-j N]
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
if [[ "${1:-}" == "-j" && -n "${2:-}" ]]; then jobs=$2; fi

cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
WEXL_REBASELINE=1 ctest --preset dev -L golden -j "$jobs"
git diff --stat -- tests/golden
# New golden files are not in the diff until they are added.
git status --short --untracked-files=all -- tests/golden | grep '^??' || true
