#!/bin/sh
# Makes docs/sheet-decal.png (or OUT) from the sample image: the first
# character's sheet as rivtex-list writes it, with a decal painted across it
# once, and the frames dumped from the image imported with -p. Fails when a
# frame does not come back as its cell of the painted sheet.
set -e
build=${1:-build}
out=${2:-docs/sheet-decal.png}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rom="$build/sample/sample.z64"
"$build/dumper/rivtex" -d "$work/karts" "$rom"
"$build/list/rivtex-list" -s "$work/karts" "$rom" >/dev/null
sheet="$work/karts/sheet-1E006C.png"
cp "$sheet" "$work/before.png"
"$build/tests/picture_row" decal "$work/before.png" "$work/after.png"
# An editor drops the sheet's text: the import warns and takes the cells in
# scan order.
cp "$work/after.png" "$sheet"
"$build/import/rivtex-import" -p -d "$work/karts" -o "$work/new.z64" "$rom" >/dev/null 2>"$work/err"
grep -q "no rivtex-sheet text" "$work/err"
"$build/dumper/rivtex" -d "$work/new" "$work/new.z64"
"$build/list/rivtex-list" -s "$work/check" "$work/new.z64" >/dev/null
"$build/tests/picture_row" stack "$work/painted.png" "$work/after.png"
"$build/tests/picture_row" stack "$work/listed.png" "$work/check/sheet-1E006C.png"
cmp "$work/painted.png" "$work/listed.png"
frames=""
for offset in 15E8D4 1782F4 191D7C 1AB87C 1C5318; do
    frames="$frames $work/new/$offset.png"
done
# shellcheck disable=SC2086
"$build/tests/picture_row" join "$work/frames.png" $frames
"$build/tests/picture_row" stack "$out" "$work/before.png" "$work/after.png" "$work/frames.png"
