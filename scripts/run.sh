#!/usr/bin/env bash
# The main job: renders audio through the HOLLOWGRIT plug-in's processor, offline.
#   scripts/run.sh                      the built-in demo riff through the default board
#   scripts/run.sh --all-presets DIR    the demo riff through every factory preset, one WAV each
#   scripts/run.sh [hollowgrit-render arguments...]
# With no arguments the result is out/hollowgrit-demo.wav (and the dry riff out/demo-di.wav).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${HOLLOWGRIT_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh" render
# A first build made for rendering leaves out the test suites and benchmarks, whose
# packages only scripts/test.sh installs; it turns them on.
options=()
[ -f "$build/CMakeCache.txt" ] || options=(-DHOLLOWGRIT_BUILD_TESTS=OFF -DHOLLOWGRIT_BUILD_BENCH=OFF)
"$root/scripts/build.sh" "${options[@]}" hollowgrit-render demo-riff nam-run
# The examples in the README write into out/.
mkdir -p "$root/out"

if [ "${1:-}" = "--all-presets" ]; then
  if [ "$#" -ne 2 ]; then
    echo "usage: scripts/run.sh --all-presets DIR" >&2
    exit 2
  fi
  names="$("$build/tools/hollowgrit-render" --list-presets | sed -n 's/^factory\t//p')"
  # Files already there may be someone's recordings: nothing is replaced.
  while IFS= read -r name; do
    if [ -e "$2/$name.wav" ]; then
      echo "run.sh: $2/$name.wav exists; choose a new folder or move it away" >&2
      exit 2
    fi
  done <<< "$names"
  mkdir -p "$2"
  while IFS= read -r name; do
    "$build/tools/hollowgrit-render" --demo "$2/$name.wav" --preset "$name" > /dev/null
    echo "$2/$name.wav"
  done <<< "$names"
elif [ "$#" -eq 0 ]; then
  "$build/tools/demo-riff" "$root/out/demo-di.wav"
  "$build/tools/hollowgrit-render" --demo "$root/out/hollowgrit-demo.wav"
  echo "Dry demo riff:          $root/out/demo-di.wav"
  echo "Through the pedal board: $root/out/hollowgrit-demo.wav"
else
  "$build/tools/hollowgrit-render" "$@"
fi
