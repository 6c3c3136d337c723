# SPDX-License-Identifier: MIT
# hashwick_find_or_skip(PACKAGE WHAT NAME DEBIAN): finds the CMake package
# PACKAGE quietly; where it is missing, says in one status line that WHAT is
# off as NAME was not found, and which Debian package brings it, and returns
# from the file that called it (a macro's return() is its caller's). For
# the parts of the build that may go without: the tests, the benchmarks.
macro(hashwick_find_or_skip package what name debian)
  find_package(${package} QUIET)
  if(NOT ${package}_FOUND)
    message(STATUS "${what}: off (${name} not found; on Debian: apt-get install ${debian})")
    return()
  endif()
endmacro()
