#!/bin/sh
# Makes docs/fit.png (or the file named second) from the sample image: a kart
# of the second character with a decal that takes it over its room, as
# edited, as `rivtex-import -f` fits it, and as the threshold-greedy
# baseline fits it; prints both fits' PSNR. With a third argument (the
# guide), fails unless the guide's caption gives those two PSNRs.
set -e
build=${1:-build}
out=${2:-docs/fit.png}
guide=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sample="$build/sample/sample.z64"
"$build/dumper/rivtex" -d "$work/karts" "$sample"
"$build/tests/fit_picture" decal "$sample" 1F82DC "$work/karts/1F82DC.png" "$work/edit.png"
cp "$work/edit.png" "$work/karts/1F82DC.png"
if "$build/import/rivtex-import" -d "$work/karts" -o "$work/plain.z64" "$sample" 2>/dev/null; then
    echo "the decal fits without -f" >&2
    exit 1
fi
"$build/import/rivtex-import" -f -d "$work/karts" -o "$work/fitted.z64" "$sample" \
    >/dev/null 2>"$work/warnings"
fitted=$(sed -n 's/^Warning: 1F82DC.png: fitted into its room .*, PSNR \(.*\) dB$/\1/p' "$work/warnings")
[ -n "$fitted" ] || { cat "$work/warnings" >&2; exit 1; }
"$build/dumper/rivtex" -d "$work/fitted" "$work/fitted.z64"
baseline=$("$build/tests/fit_picture" baseline "$sample" 1F82DC "$work/edit.png" "$work/baseline.png")
"$build/tests/picture_row" row "$out" "$work/edit.png" "$work/fitted/1F82DC.png" "$work/baseline.png"
echo "-f: PSNR $fitted dB; baseline: $baseline"
caption="\`rivtex-import -f\` (PSNR $fitted dB), the baseline ($baseline)"
if [ -n "$guide" ] && ! tr '\n' ' ' <"$guide" | grep -qF "$caption"; then
    echo "$guide: the fit picture's caption should read: $caption" >&2
    echo "(make the picture again: sh tests/tools/fit_picture.sh build docs/fit.png)" >&2
    exit 1
fi
