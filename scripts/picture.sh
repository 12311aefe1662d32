#!/usr/bin/env bash
# Draws the editor, without a window, into docs/hollowgrit.png (the README's picture).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${HOLLOWGRIT_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh" render
options=()
[ -f "$build/CMakeCache.txt" ] || options=(-DHOLLOWGRIT_BUILD_TESTS=OFF -DHOLLOWGRIT_BUILD_BENCH=OFF)
"$root/scripts/build.sh" "${options[@]}" hollowgrit-picture
"$build/tools/hollowgrit-picture" "$root/docs/hollowgrit.png"
