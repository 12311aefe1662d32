#!/usr/bin/env bash
# The profile pipeline: installs its Python stack, then trains and exports profiles.
#   scripts/profiles.sh              every profile not yet built
#   scripts/profiles.sh TOAD FANG    some, by code
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/setup.sh" profiles
cd "$root"
exec nice -n 10 /usr/bin/python3 tools/profiles/build.py "$@"
