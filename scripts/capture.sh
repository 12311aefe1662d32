#!/usr/bin/env bash
# Capture your own pedal or amp (README, "Capture your own gear"):
#   scripts/capture.sh signal OUT.wav
#   scripts/capture.sh train SIGNAL.wav RECORDED.wav --name NAME [--size small|standard] [--minutes N]
# Installs the Python stack it needs first; file names are taken from where it is run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/setup.sh" profiles
exec nice -n 10 /usr/bin/python3 "$root/tools/capture/capture.py" "$@"
