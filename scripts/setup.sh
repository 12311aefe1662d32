#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools (including the
# profile training pipeline, which uses Debian's own python3) need.
# Idempotent: packages already present are skipped, so repeated runs are cheap.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libeigen3-dev nlohmann-json3-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev
  juce-modules-source libxcursor-dev libfontconfig1-dev
  python3 python3-numpy python3-scipy python3-soundfile python3-matplotlib python3-torch python3-pil python3-numba
  python3-fonttools fonts-roboto-unhinted
)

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
