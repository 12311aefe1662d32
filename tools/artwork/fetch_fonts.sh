#!/usr/bin/env bash
# Rebuilds the four editor fonts and their licence texts in plugin/resources.
#   Roboto-Regular.ttf    Debian fonts-roboto-unhinted (Apache-2.0)
#   Michroma-Regular.ttf  npm @fontsource/michroma (OFL-1.1)
#   TG-BloodHound.ttf     npm @fontsource/metal-mania (OFL-1.1)
#   braindead.ttf         npm @fontsource/rubik-distressed (OFL-1.1)
# The npm packages only ship WOFF subsets; the Latin subset is unwrapped to TTF.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="$root/plugin/resources"
py=/usr/bin/python3

# Versions pinned so a rebuild gives the same bytes.
fontsource_version=5.3.0

roboto=/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf
if [ ! -f "$roboto" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "fetch_fonts: $roboto missing; install fonts-roboto-unhinted" >&2
        exit 1
    fi
    apt-get install -y fonts-roboto-unhinted || { apt-get update && apt-get install -y fonts-roboto-unhinted; }
fi
$py -c 'import fontTools' 2>/dev/null || {
    echo "fetch_fonts: python3-fonttools is needed (apt-get install -y python3-fonttools)" >&2
    exit 1
}

mkdir -p "$out"
cp "$roboto" "$out/Roboto-Regular.ttf"
{
    echo "Roboto-Regular.ttf: Roboto, Copyright 2015 Google Inc."
    echo "Taken unchanged from Debian's fonts-roboto-unhinted package."
    echo "Licensed under the Apache License, Version 2.0, reproduced below."
    echo
    cat /usr/share/common-licenses/Apache-2.0
} > "$out/Roboto-Regular.LICENSE.txt"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# package  family-slug  target file  licence file
while read -r pkg slug target licence; do
    (cd "$tmp" && npm pack --silent "@fontsource/$pkg@$fontsource_version" >/dev/null)
    mkdir -p "$tmp/$pkg"
    tar xzf "$tmp/fontsource-$pkg-$fontsource_version.tgz" -C "$tmp/$pkg"
    $py "$here/woff_to_ttf.py" "$tmp/$pkg/package/files/$slug-latin-400-normal.woff" "$out/$target"
    {
        echo "$target: the Latin subset of \"$(sed -n 's/.*"family": *"\([^"]*\)".*/\1/p' "$tmp/$pkg/package/metadata.json")\","
        echo "from the npm package @fontsource/$pkg $fontsource_version, unwrapped from WOFF to TTF."
        echo
        cat "$tmp/$pkg/package/LICENSE"
    } > "$out/$licence"
done <<'LIST'
michroma michroma Michroma-Regular.ttf Michroma-Regular.LICENSE.txt
metal-mania metal-mania TG-BloodHound.ttf TG-BloodHound.LICENSE.txt
rubik-distressed rubik-distressed braindead.ttf braindead.LICENSE.txt
LIST

ls -l "$out"/*.ttf
