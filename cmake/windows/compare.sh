#!/usr/bin/env bash
# End to end, the Windows build under Wine against the Linux build: the same
# commands on the same inputs, run from the same folder with the same relative
# paths, must write the same bytes and print the same lines.
# Usage: compare.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR (WINEPREFIX set)
set -euo pipefail

linux=$(realpath "$1")
win=$(realpath "$2")
wine=${RIVTEX_WINE:-/usr/lib/wine/wine64}
work=$win/compare
rm -rf "$work"
mkdir -p "$work/linux" "$work/windows"
cp "$linux/sample/sample.z64" "$work/sample.z64"

# run SIDE NAME ARGS...: the command of that side, from the side's folder,
# its standard output and error kept as SIDE/NAME.out and SIDE/NAME.err.
run() {
    local side=$1 name=$2 program=$3
    shift 3
    local status=0
    if [ "$side" = linux ]; then
        (cd "$work/linux" && "$linux/$program" "$@" >"$name.out" 2>"$name.err") || status=$?
    else
        (cd "$work/windows" && "$wine" "$win/$program.exe" "$@" >"$name.out" 2>"$name.err") ||
            status=$?
    fi
    echo "$status" >"$work/$side/$name.status"
}

both() {
    run linux "$@"
    run windows "$@"
}

both dump dumper/rivtex -d karts ../sample.z64
# An edit for the import: one texture given another's picture.
for side in linux windows; do
    cp "$work/$side/karts/15E8D4.png" "$work/$side/karts/1782F4.png"
done
both import import/rivtex-import -p -v -d karts -o new.z64 -b mod.bps ../sample.z64
# An edit over its room, for the fit: the same bytes on both systems.
both dump-fit dumper/rivtex -d fit ../sample.z64
for side in linux windows; do
    cp "$work/$side/fit/191D7C.png" "$work/$side/fit/15E8D4.png"
done
both fit import/rivtex-import -f -v -d fit -o fitted.z64 ../sample.z64
both create patcher/rivtex-patch create ../sample.z64 new.z64 created.bps
both apply patcher/rivtex-patch apply ../sample.z64 created.bps patched.z64
both info patcher/rivtex-patch info created.bps
both to-png convert/rivtex-convert to-png -f ci8 -W 64 -H 64 -o 0x15E8D4 -m -P 0x1E006C -i \
    ../sample.z64 15E8D4.png
both to-raw convert/rivtex-convert to-raw -f ci8 -m 15E8D4.png 15E8D4.mio0
both list-json list/rivtex-list -j ../sample.z64
both list-table list/rivtex-list new.z64
both mio0 tools/mio0 -d -o 0x15E8D4 ../sample.z64 block.bin

# The gallery's page names absolute paths of each system; the rest of what
# rivtex-list -g writes is compared.
both gallery list/rivtex-list -g karts ../sample.z64

failed=0
# The Windows page's next command is for cmd.exe, with the folder's Windows path.
if ! grep -q 'data-next-command="">rivtex-import -d [A-Z]:\\' "$work/windows/karts/index.html"; then
    echo "the Windows gallery page gives no cmd.exe command with Windows paths" >&2
    failed=1
fi
compare() {
    if ! cmp -s "$work/linux/$1" "$work/windows/$1"; then
        echo "differs between Linux and Windows: $1" >&2
        failed=1
    fi
}
for file in $(cd "$work/linux" && find . -type f ! -name index.html | sort); do
    compare "$file"
done
extra=$(diff <(cd "$work/linux" && find . | sort) <(cd "$work/windows" && find . | sort) || true)
if [ -n "$extra" ]; then
    echo "the two sides wrote different files:" >&2
    echo "$extra" >&2
    failed=1
fi
for side in linux windows; do
    if grep -q -v '^0$' "$work/$side"/*.status; then
        grep -H -v '^0$' "$work/$side"/*.status >&2
        failed=1
    fi
done
if [ "$failed" != 0 ]; then
    echo "Linux and Windows builds differ (see $work)" >&2
    exit 1
fi
files=$(cd "$work/linux" && find . -type f | wc -l)
echo "Linux and Windows builds agree on $files files (dump, import -p -b, import -f, patch, convert, list, mio0)"
