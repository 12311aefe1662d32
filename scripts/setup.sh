#!/usr/bin/env bash
# Installs the Debian packages a job needs, by group:
#   scripts/setup.sh render     building the plug-in and the command-line tools (run.sh, install.sh)
#   scripts/setup.sh profiles   the profile training pipeline (Debian's own python3 with PyTorch)
#   scripts/setup.sh test       everything the test suites, benchmarks and both Python pipelines use
# Idempotent: packages already present are skipped, so repeated runs are cheap.
set -euo pipefail

render=(
  build-essential cmake ninja-build ccache pkg-config
  libeigen3-dev nlohmann-json3-dev
  libsndfile1-dev
  juce-modules-source libxcursor-dev libfontconfig1-dev
)
profiles=(
  python3 python3-numpy python3-scipy python3-soundfile python3-matplotlib python3-torch python3-numba
)
test=(
  "${render[@]}" "${profiles[@]}"
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # The artwork pipeline and the editor picture's test.
  python3-pil python3-fonttools fonts-roboto-unhinted
  # The LV2 tests: Debian's LV2 command-line tools, and lilv for the test host.
  lilv-utils liblilv-dev
  # The fuzz targets: clang with libFuzzer and the sanitizer runtimes, llvm-symbolizer for reports.
  clang-14 libclang-rt-14-dev llvm-14
)

case "${1:-}" in
  render) packages=("${render[@]}") ;;
  profiles) packages=("${profiles[@]}") ;;
  test) packages=("${test[@]}") ;;
  *) echo "usage: scripts/setup.sh render|profiles|test" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
