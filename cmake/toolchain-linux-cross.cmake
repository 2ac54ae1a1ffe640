# Cross build for another Linux architecture with Debian's cross compilers, the programs run under
# qemu-user (package qemu-user) with the target's Debian libraries as the root of their files:
#
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-cross.cmake \
#         -DMP2L2DEC_CROSS_ARCH=s390x -DMP2L2DEC_GTEST_SOURCE_DIR=/usr/src/googletest
#
# MP2L2DEC_CROSS_ARCH names the architecture as Debian's cross compilers do: s390x (big-endian,
# package g++-s390x-linux-gnu) or aarch64 (package g++-aarch64-linux-gnu); others of the same
# naming work alike. Neither has a decoding path but the plain one. .ci/stages/35-cross.sh builds
# and runs the unit and stream tests this way.
set(MP2L2DEC_CROSS_ARCH "" CACHE STRING "Target architecture of Debian's cross compiler: s390x, aarch64, ...")
if(NOT MP2L2DEC_CROSS_ARCH)
  message(FATAL_ERROR "toolchain-linux-cross.cmake: set MP2L2DEC_CROSS_ARCH (s390x, aarch64, ...)")
endif()
# The checks of the compilers are projects of their own, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MP2L2DEC_CROSS_ARCH)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${MP2L2DEC_CROSS_ARCH})

set(mp2l2dec_cross_triple ${MP2L2DEC_CROSS_ARCH}-linux-gnu)
set(mp2l2dec_cross_root /usr/${mp2l2dec_cross_triple})
set(CMAKE_C_COMPILER ${mp2l2dec_cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${mp2l2dec_cross_triple}-g++)

set(CMAKE_FIND_ROOT_PATH ${mp2l2dec_cross_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-user runs the target's programs (try_run, ctest); -L makes it find the target's dynamic
# loader and libraries under the cross compiler's root, so no binfmt registration is needed.
find_program(MP2L2DEC_QEMU qemu-${MP2L2DEC_CROSS_ARCH})
if(MP2L2DEC_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MP2L2DEC_QEMU} -L ${mp2l2dec_cross_root})
endif()
