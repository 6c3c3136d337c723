# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers
# (package g++-mingw-w64-x86-64):
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HASHWICK_MINGW_PREFIX x86_64-w64-mingw32)
# The "-posix" and "-win32" compilers differ only in their thread model; the
# command uses no threads, so either serves. Prefer the plain name that
# Debian's alternatives point at.
find_program(CMAKE_CXX_COMPILER NAMES ${HASHWICK_MINGW_PREFIX}-g++ ${HASHWICK_MINGW_PREFIX}-g++-win32
  ${HASHWICK_MINGW_PREFIX}-g++-posix REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${HASHWICK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

