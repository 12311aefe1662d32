#!/usr/bin/env bash
# Installs the built plug-in where Linux hosts look for it, or removes it again.
#   scripts/install.sh                 VST3 to ~/.vst3, LV2 to ~/.lv2, the Standalone to ~/.local/bin/hollowgrit
#   scripts/install.sh --system        the same under /usr/local (lib/vst3, lib/lv2, bin); needs root
#   scripts/install.sh --prefix DIR    the same under DIR
#   scripts/install.sh --uninstall     removes what the same locations hold (combine with --system or --prefix)
#   scripts/install.sh --no-build      installs what is already built, without setting up or building
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${HOLLOWGRIT_BUILD_DIR:-$root/build}"
artefacts="$build/plugin/HOLLOWGRIT_artefacts/Release"

# The comment block above.
usage() {
  sed -n '2,7s/^# \{0,1\}//p' "$0"
}

prefix=""
action=install
build_first=1
while [ "$#" -gt 0 ]; do
  case "$1" in
    --system) prefix=/usr/local ;;
    --prefix) [ "$#" -ge 2 ] || { usage >&2; exit 2; }; prefix="$2"; shift ;;
    --uninstall) action=uninstall ;;
    --no-build) build_first=0 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "install.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
  esac
  shift
done

if [ -n "$prefix" ]; then
  vst3_dir="$prefix/lib/vst3"
  lv2_dir="$prefix/lib/lv2"
  bin_dir="$prefix/bin"
else
  vst3_dir="$HOME/.vst3"
  lv2_dir="$HOME/.lv2"
  bin_dir="$HOME/.local/bin"
fi
installed=("$vst3_dir/HOLLOWGRIT.vst3" "$lv2_dir/HOLLOWGRIT.lv2" "$bin_dir/hollowgrit")

if [ "$action" = uninstall ]; then
  for path in "${installed[@]}"; do
    if [ -e "$path" ]; then
      rm -rf "$path"
      echo "removed $path"
    fi
  done
  exit 0
fi

if [ "$build_first" -eq 1 ]; then
  "$root/scripts/setup.sh" render
  options=()
  [ -f "$build/CMakeCache.txt" ] || options=(-DHOLLOWGRIT_BUILD_TESTS=OFF -DHOLLOWGRIT_BUILD_BENCH=OFF)
  "$root/scripts/build.sh" "${options[@]}" HOLLOWGRIT_VST3 HOLLOWGRIT_LV2 HOLLOWGRIT_Standalone
fi

built=("$artefacts/VST3/HOLLOWGRIT.vst3" "$artefacts/LV2/HOLLOWGRIT.lv2" "$artefacts/Standalone/HOLLOWGRIT")
for path in "${built[@]}"; do
  [ -e "$path" ] || { echo "install.sh: $path is not built (run without --no-build)" >&2; exit 2; }
done

mkdir -p "$vst3_dir" "$lv2_dir" "$bin_dir"
for i in 0 1 2; do
  # A bundle is replaced whole, so no file of an older build stays behind.
  rm -rf "${installed[$i]}"
  cp -R "${built[$i]}" "${installed[$i]}"
  echo "installed ${installed[$i]}"
done
