# Cross-building for 64-bit Windows with Debian's mingw-w64 (posix thread
# model, for std::jthread). RIVTEX_WINDOWS_PREFIX: where the cross-built
# libpng, zlib and GoogleTest are installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${RIVTEX_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The C99 printf family (%zu, %lld), not the one of the old C runtime.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
# mingw's g++ 12 reports overlaps and overflows inside libstdc++'s inlined
# string and vector copies that cannot happen (GCC 12's known false positives
# there; Debian's native g++ 12 does not report them on the same code).
set(CMAKE_CXX_FLAGS_INIT
    "-D__USE_MINGW_ANSI_STDIO=1 -Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread")
# The optimisation of the Linux build (-O2), not CMake's -O3 for Release.
set(CMAKE_C_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
# Static archives only, so every program stands alone beside system DLLs.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests and build steps that run a built program run it under Wine; the
# tests are listed when CTest runs, not while building.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR AND EXISTS /usr/lib/wine/wine64)
    set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()
