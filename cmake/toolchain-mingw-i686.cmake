# Cross build for 32-bit Windows on x86 with Debian's mingw-w64 (package g++-mingw-w64-i686):
#
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
#         -DMP2L2DEC_BUILD_TESTS=OFF -DMP2L2DEC_BUILD_TOOLS=OFF
#   cmake --build build-mingw        # -> mp2l2dec.dll, mp2l2dec.lib (import library)
#
# Compiler variant: the -win32 thread model. The library starts no threads and needs the C++
# runtime only for its once-only table construction (a function-local static); libstdc++'s guard
# for such statics works in this model through the Win32 primitives of its gthreads layer, so the
# DLL needs no winpthreads and imports nothing but KERNEL32 and msvcrt. Override with
# -DMP2L2DEC_MINGW_THREADS=posix to try the other variant.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(MP2L2DEC_MINGW_THREADS "win32" CACHE STRING "mingw-w64 thread model variant: win32 or posix")
set(MP2L2DEC_MINGW_TRIPLE i686-w64-mingw32)

set(CMAKE_C_COMPILER ${MP2L2DEC_MINGW_TRIPLE}-gcc-${MP2L2DEC_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${MP2L2DEC_MINGW_TRIPLE}-g++-${MP2L2DEC_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${MP2L2DEC_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${MP2L2DEC_MINGW_TRIPLE}-gcc-ar-${MP2L2DEC_MINGW_THREADS} CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${MP2L2DEC_MINGW_TRIPLE}-gcc-ranlib-${MP2L2DEC_MINGW_THREADS} CACHE FILEPATH "ranlib")

# Baseline instruction set: SSE2 (Pentium 4 and later). Debian's compiler defaults to plain i686
# without SSE; the decoder's SIMD path for this target relies on SSE2, and its accurate arithmetic
# on scalar floating-point operations in SSE registers as well (-mfpmath=sse: x87 registers would
# hold them in a wider format). mingw-w64 assumes only 4-byte stack alignment at function entry
# and realigns where SSE values need 16, so hosts built with other compilers may call in.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

set(CMAKE_FIND_ROOT_PATH /usr/${MP2L2DEC_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Lets try_run and tests run the Windows programs under Wine when it is installed.
find_program(MP2L2DEC_WINE wine)
if(MP2L2DEC_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MP2L2DEC_WINE})
endif()
