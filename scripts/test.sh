#!/usr/bin/env bash
# Builds everything (including the sanitizer-instrumented runtime tests) and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${HOLLOWGRIT_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh" test
"$root/scripts/build.sh" -DHOLLOWGRIT_BUILD_TESTS=ON -DHOLLOWGRIT_BUILD_BENCH=ON
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
