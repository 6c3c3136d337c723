# SPDX-License-Identifier: MIT
# Cross build for 64-bit ARM Linux with Debian's cross compiler (package
# g++-aarch64-linux-gnu); the tests run under qemu-aarch64 (package
# qemu-user), their GoogleTest built from Debian's source package googletest:
#   cmake -S . -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(HASHWICK_CROSS_PREFIX aarch64-linux-gnu)
find_program(CMAKE_CXX_COMPILER NAMES ${HASHWICK_CROSS_PREFIX}-g++ REQUIRED)
# The command is C++ only; GoogleTest's project enables C as well.
find_program(CMAKE_C_COMPILER NAMES ${HASHWICK_CROSS_PREFIX}-gcc REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${HASHWICK_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the target's programs through the emulator; -L points it at
# the target's C library for the programs that link it dynamically (the
# command itself is static). Without qemu the build still works, the tests
# just cannot run.
find_program(HASHWICK_QEMU_AARCH64 qemu-aarch64)
if(HASHWICK_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HASHWICK_QEMU_AARCH64} -L ${CMAKE_FIND_ROOT_PATH})
endif()
