# Every dependency is a Debian package; when one is missing, say which to install.
include(CheckCXXSourceCompiles)

set(CMAKE_REQUIRED_FLAGS "-std=c++20")
check_cxx_source_compiles("#include <span>
int main() { int a[1] = {0}; std::span<int> s(a); return s[0]; }" RIVTEX_HAVE_CXX20)
unset(CMAKE_REQUIRED_FLAGS)
if(NOT RIVTEX_HAVE_CXX20)
    message(FATAL_ERROR "A C++20 compiler is needed: install the Debian package g++ "
                        "(apt-get install g++, or run 'make deps' as root).")
endif()

find_package(PNG 1.6)
if(NOT PNG_FOUND)
    message(FATAL_ERROR "libpng 1.6 was not found: install the Debian package libpng-dev "
                        "(apt-get install libpng-dev, or run 'make deps' as root).")
endif()

# rivtex-list checksums images with zlib's crc32; the benchmarks compare with zlib.
find_package(ZLIB)
if(NOT ZLIB_FOUND)
    message(FATAL_ERROR "zlib was not found: install the Debian package zlib1g-dev "
                        "(apt-get install zlib1g-dev, or run 'make deps' as root).")
endif()

# rivtex-list writes its JSON manifest with it (header-only); the tests read it back.
find_package(nlohmann_json 3.9)
if(NOT nlohmann_json_FOUND)
    message(FATAL_ERROR "nlohmann-json 3.9 or later was not found: install the Debian package "
                        "nlohmann-json3-dev (apt-get install nlohmann-json3-dev, or run "
                        "'make deps' as root).")
endif()

if(RIVTEX_TESTS)
    find_package(GTest)
    if(NOT GTest_FOUND)
        message(FATAL_ERROR "GoogleTest was not found: install the Debian package libgtest-dev "
                            "(apt-get install libgtest-dev, or run 'make deps' as root).")
    endif()
endif()

if(RIVTEX_BENCH)
    find_package(benchmark)
    if(NOT benchmark_FOUND)
        message(FATAL_ERROR "Google Benchmark was not found: install the Debian package "
                            "libbenchmark-dev (apt-get install libbenchmark-dev, or run "
                            "'make deps' as root).")
    endif()
endif()
