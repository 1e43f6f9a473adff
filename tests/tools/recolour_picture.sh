#!/bin/sh
# Makes docs/recolour.png (or OUT) from the sample image: the first kart as
# dumped, turned blue and imported without -p, and with -p.
#
# recolour_picture.sh [BUILD_DIR [OUT]]
set -e
build=${1:-build}
out=${2:-docs/recolour.png}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/dumper/rivtex" -d "$work/karts" "$build/sample/sample.z64"
cp "$work/karts/15E8D4.png" "$work/before.png"
for offset in 15E8D4 1782F4 191D7C 1AB87C 1C5318; do
    "$build/tests/picture_row" swap-red-blue "$work/karts/$offset.png" "$work/karts/$offset.png"
done
cp "$work/karts/15E8D4.png" "$work/edit.png"
"$build/import/rivtex-import" -d "$work/karts" -o "$work/plain.z64" "$build/sample/sample.z64" 2>/dev/null
"$build/import/rivtex-import" -p -d "$work/karts" -o "$work/palettes.z64" "$build/sample/sample.z64"
"$build/dumper/rivtex" -d "$work/plain" "$work/plain.z64"
"$build/dumper/rivtex" -d "$work/palettes" "$work/palettes.z64"
"$build/tests/picture_row" row "$out" "$work/before.png" "$work/edit.png" \
    "$work/plain/15E8D4.png" "$work/palettes/15E8D4.png"
