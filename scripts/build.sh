#!/usr/bin/env bash
# Configures (once) and builds the given targets (default: everything) into build/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${HOLLOWGRIT_BUILD_DIR:-$root/build}"
# Paths relative to the checkout let ccache reuse results across clones of the project.
export CCACHE_BASEDIR="$root"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
if [ "$#" -gt 0 ]; then
  cmake --build "$build" --target "$@"
else
  cmake --build "$build"
fi
