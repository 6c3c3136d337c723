# SPDX-License-Identifier: MIT
# Cross build for Linux on another processor with Debian's cross compiler
# (package g++-<triplet>), named by its GNU triplet; the tests run under
# qemu-user, their GoogleTest built from Debian's source package googletest:
#   cmake -S . -B build-s390x --toolchain cmake/linux-cross.cmake \
#     -DHASHWICK_CROSS_TRIPLET=s390x-linux-gnu
# The presets (arm64, armhf, i386, ppc64el, riscv64, s390x) set the triplet.
set(HASHWICK_CROSS_TRIPLET "" CACHE STRING
  "GNU triplet of the target: aarch64-linux-gnu, arm-linux-gnueabihf, i686-linux-gnu, powerpc64le-linux-gnu, riscv64-linux-gnu or s390x-linux-gnu")
# try_compile's projects read this file too, without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HASHWICK_CROSS_TRIPLET)

# Per triplet: qemu-user's name for the processor and Debian's name for the
# architecture.
set(hashwick_cross_targets
  "aarch64-linux-gnu     aarch64 arm64"
  "arm-linux-gnueabihf   arm     armhf"
  "i686-linux-gnu        i386    i386"
  "powerpc64le-linux-gnu ppc64le ppc64el"
  "riscv64-linux-gnu     riscv64 riscv64"
  "s390x-linux-gnu       s390x   s390x")
set(hashwick_cross_known)
foreach(target IN LISTS hashwick_cross_targets)
  string(REGEX MATCHALL "[^ ]+" target "${target}")
  list(GET target 0 triplet)
  list(APPEND hashwick_cross_known ${triplet})
  if(triplet STREQUAL HASHWICK_CROSS_TRIPLET)
    list(GET target 1 hashwick_cross_qemu)
    list(GET target 2 HASHWICK_DEBIAN_ARCH)
  endif()
endforeach()
if(NOT HASHWICK_DEBIAN_ARCH)
  message(FATAL_ERROR "HASHWICK_CROSS_TRIPLET=${HASHWICK_CROSS_TRIPLET}: not one of ${hashwick_cross_known}")
endif()

set(CMAKE_SYSTEM_NAME Linux)
# The triplet's first part: aarch64, arm, i686, powerpc64le, riscv64, s390x.
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${HASHWICK_CROSS_TRIPLET})

find_program(CMAKE_CXX_COMPILER NAMES ${HASHWICK_CROSS_TRIPLET}-g++ REQUIRED)
# The command is C++ only; GoogleTest's project enables C as well.
find_program(CMAKE_C_COMPILER NAMES ${HASHWICK_CROSS_TRIPLET}-gcc REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${HASHWICK_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the target's programs through the emulator; -L points it at
# the target's C library for the programs that link it dynamically (the
# command itself is static), and LD_LIBRARY_PATH keeps the loader there:
# where a multiarch package for the target is installed (liburing-dev:arm64
# brings libc6:arm64), the system's loader cache names that C library,
# whose build does not match the cross compiler's loader (a program forked
# under it hangs). Without qemu the build still works, the tests just
# cannot run.
find_program(HASHWICK_QEMU_${hashwick_cross_qemu} qemu-${hashwick_cross_qemu})
if(HASHWICK_QEMU_${hashwick_cross_qemu})
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HASHWICK_QEMU_${hashwick_cross_qemu}}
    -L ${CMAKE_FIND_ROOT_PATH} -E LD_LIBRARY_PATH=${CMAKE_FIND_ROOT_PATH}/lib)
endif()

# qemu-i386 hangs in fork for a dynamically linked program, and the tests
# fork to start the command: every program of this build is static.
if(hashwick_cross_qemu STREQUAL "i386")
  set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
endif()
