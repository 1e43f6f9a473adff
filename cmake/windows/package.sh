#!/usr/bin/env bash
# The Windows release: DIST/rivtex-VERSION-windows-x86_64.zip from the cross
# build in WIN_DIR, holding the six programs, the libraries with their
# headers and CMake package, the licences, the README and the manuals as
# text. Every program must name only DLLs that come with Windows.
# Usage: package.sh WIN_DIR DIST_DIR
set -euo pipefail

win=$(realpath "$1")
dist=$(realpath -m "$2")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win/CMakeCache.txt")
name=rivtex-$version-windows-x86_64
stage=$win/package/$name

rm -rf "$win/package"
cmake --install "$win" --prefix "$stage" --strip >/dev/null
# What only a POSIX system reads.
rm -rf "$stage/share" "$stage/lib/pkgconfig"

# Windows ships these; anything else would have to travel with the programs.
system_dlls='^(kernel32|msvcrt|shell32|user32|advapi32|ws2_32|bcrypt)\.dll$'
for exe in "$stage"/bin/*.exe; do
    while read -r dll; do
        if ! echo "$dll" | tr '[:upper:]' '[:lower:]' | grep -Eq "$system_dlls"; then
            echo "$exe needs $dll, which Windows does not ship" >&2
            exit 1
        fi
    done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
count=$(ls "$stage"/bin/*.exe | wc -l)
[ "$count" = 6 ] || { echo "expected six programs in bin/, found $count" >&2; exit 1; }

cp "$source_dir/LICENSE" "$stage/LICENSE.txt"
mkdir -p "$stage/licenses" "$stage/docs"
cp "$win/deps/prefix/LICENSE.libpng" "$stage/licenses/libpng.txt"
cp /usr/share/doc/libz-mingw-w64-dev/copyright "$stage/licenses/zlib.txt"
cp /usr/share/doc/nlohmann-json3-dev/copyright "$stage/licenses/nlohmann-json.txt"
cp "$source_dir/README.md" "$stage/README.md"
for doc in "$source_dir"/docs/*.md "$source_dir"/docs/*.png; do
    [ -f "$doc" ] && cp "$doc" "$stage/docs/"
done
# The manuals as plain text, made here from the man pages.
for page in "$source_dir"/docs/*.1; do
    base=$(basename "$page" .1)
    MANWIDTH=80 MAN_KEEP_FORMATTING=0 man -l "$page" 2>/dev/null | col -bx > "$stage/docs/$base.txt"
    [ -s "$stage/docs/$base.txt" ] || { echo "the manual $page gave no text" >&2; exit 1; }
done

mkdir -p "$dist"
rm -f "$dist/$name.zip"
(cd "$win/package" && cmake -E tar cf "$dist/$name.zip" --format=zip "$name")
echo "$dist/$name.zip"
