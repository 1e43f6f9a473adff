#!/usr/bin/env bash
# The libraries the Windows build links, cross-built once into DEPS/prefix
# and kept there: libpng from Debian's source package (fetched with a private
# apt setup, so the system's is untouched, and checked against the checksums
# of its .dsc), GoogleTest from the sources libgtest-dev installs, zlib as
# libz-mingw-w64-dev ships it, and nlohmann-json's headers.
# Usage: build_deps.sh DEPS_DIR JOBS
set -euo pipefail

deps=$(realpath -m "$1")
jobs=${2:-2}
here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/toolchain.cmake
prefix=$deps/prefix
mkdir -p "$deps" "$prefix"

# The Debian mirror and suite this machine's apt uses, for the deb-src line.
mirror_and_suite() {
    local uri suite
    uri=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' /etc/apt/sources.list.d/*.sources \
              2>/dev/null | grep -v -e security -e nodesource -e google | head -n 1 || true)
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri=$(awk '$1 == "deb" && $2 !~ /security/ { for (i = 2; i <= NF; i++) \
                   if ($i ~ /^(https?|file):/) { print $i; exit } }' /etc/apt/sources.list)
    fi
    suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    if [ -z "$uri" ] || [ -z "$suite" ]; then
        echo "Cannot tell this machine's Debian mirror and suite from /etc/apt and /etc/os-release" >&2
        exit 1
    fi
    echo "$uri $suite"
}

fetch_libpng() {
    local src=$deps/src apt_root=$deps/apt
    if ls "$src"/libpng1.6-*/CMakeLists.txt >/dev/null 2>&1; then
        return
    fi
    read -r uri suite < <(mirror_and_suite)
    rm -rf "$apt_root" "$src"
    mkdir -p "$apt_root/lists/partial" "$apt_root/cache/archives/partial" "$apt_root/parts" \
             "$apt_root/preferences.d" "$src"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $suite main" \
        > "$apt_root/sources.list"
    local apt=(apt-get -q -o "Dir::Etc::SourceList=$apt_root/sources.list"
               -o "Dir::Etc::SourceParts=$apt_root/parts"
               -o "Dir::Etc::PreferencesParts=$apt_root/preferences.d"
               -o "Dir::State::Lists=$apt_root/lists" -o "Dir::Cache=$apt_root/cache"
               -o "APT::Sandbox::User=root")
    echo "Fetching Debian's libpng1.6 source package from $uri ($suite)"
    if ! "${apt[@]}" update >"$deps/apt-update.log" 2>&1 ||
        grep -q -e '^Err:' -e '^W: Failed' "$deps/apt-update.log"; then
        cat "$deps/apt-update.log" >&2
        echo "Cannot reach the Debian mirror $uri for the libpng source package: the Windows" \
             "build needs it once (it is cached in $src afterwards)." >&2
        exit 1
    fi
    # apt-get source checks the files against the signed Sources index, and
    # dpkg-source against the .dsc's checksums, then applies Debian's patches.
    (cd "$src" && "${apt[@]}" source libpng1.6) || {
        echo "Fetching or unpacking the libpng1.6 source package failed (see above)." >&2
        exit 1
    }
    ls "$src"/libpng1.6-*/CMakeLists.txt >/dev/null
}

build_libpng() {
    [ -f "$prefix/lib/libpng16.a" ] && return
    local dir
    dir=$(ls -d "$deps"/src/libpng1.6-*/ | head -n 1)
    cmake -S "$dir" -B "$deps/libpng-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
        -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include >"$deps/libpng-configure.log"
    cmake --build "$deps/libpng-build" -j "$jobs" >"$deps/libpng-build.log"
    cmake --install "$deps/libpng-build" >/dev/null
    cp "$dir/LICENSE" "$prefix/LICENSE.libpng"
}

build_gtest() {
    [ -f "$prefix/lib/libgtest.a" ] && return
    cmake -S /usr/src/googletest -B "$deps/gtest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=OFF \
        >"$deps/gtest-configure.log"
    cmake --build "$deps/gtest-build" -j "$jobs" >"$deps/gtest-build.log"
    cmake --install "$deps/gtest-build" >/dev/null
}

# Header-only: the headers and CMake package, where the cross build looks.
copy_json() {
    [ -f "$prefix/include/nlohmann/json.hpp" ] && return
    mkdir -p "$prefix/include" "$prefix/share/cmake"
    cp -r /usr/include/nlohmann "$prefix/include/"
    cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
}

fetch_libpng
build_libpng
build_gtest
copy_json
