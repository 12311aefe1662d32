#!/usr/bin/env bash
# Configures and builds into build/ (or $HOLLOWGRIT_BUILD_DIR).
#   scripts/build.sh [-DOPTION=VALUE ...] [TARGET ...]
# Configures when the build folder is new or options are given; builds the targets
# (default: everything).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${HOLLOWGRIT_BUILD_DIR:-$root/build}"
# Paths relative to the checkout let ccache reuse results across clones of the project.
export CCACHE_BASEDIR="$root"

options=()
while [ "$#" -gt 0 ] && [[ "$1" == -D* ]]; do
  options+=("$1")
  shift
done

if [ ! -f "$build/CMakeCache.txt" ] || [ "${#options[@]}" -gt 0 ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${options[@]}"
fi
if [ "$#" -gt 0 ]; then
  cmake --build "$build" --target "$@"
else
  cmake --build "$build"
fi
