#!/usr/bin/env bash
# The main job: renders the built-in demo riff through a pedal profile.
#   scripts/run.sh [MODEL.nam] [OUT.wav]
# Defaults: Pedal A's default profile, TOAD, written to out/demo-TOAD.wav.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${HOLLOWGRIT_BUILD_DIR:-$root/build}"
model="${1:-$root/plugin/resources/TOAD.nam}"
name="$(basename "${model%.nam}")"
out="${2:-$root/out/demo-$name.wav}"

"$root/scripts/setup.sh"
"$root/scripts/build.sh" nam-run demo-riff

mkdir -p "$(dirname "$out")" "$root/out"
"$build/tools/demo-riff" "$root/out/demo-di.wav"
"$build/tools/nam-run" "$model"
"$build/tools/nam-run" "$model" "$root/out/demo-di.wav" "$out"
echo "Dry demo riff: $root/out/demo-di.wav"
echo "Through $name: $out"
