# SPDX-License-Identifier: MIT
# Writes the source tarball: every file git tracks in SOURCE_DIR (as it is
# in the working tree), below the folder PREFIX, packed the same way
# whoever packs it, where and when: dated EPOCH, owned by root, rw-r--r--
# or rwxr-xr-x by the execute bit alone, in the byte order of the names,
# gzip with no name or time stamp.
#   cmake -DSOURCE_DIR=. -DPREFIX=hashwick-0.1.0 -DEPOCH=1765843200 \
#     -DOUT=build/packages/hashwick-0.1.0.tar.gz -P cmake/source-tarball.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE_DIR PREFIX EPOCH OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "source-tarball.cmake: ${var} is not set")
  endif()
endforeach()
find_program(HASHWICK_GIT git)
find_program(HASHWICK_TAR NAMES tar REQUIRED)
find_program(HASHWICK_GZIP NAMES gzip REQUIRED)
if(NOT HASHWICK_GIT OR NOT EXISTS ${SOURCE_DIR}/.git)
  message(FATAL_ERROR "the source tarball holds the files git tracks: make the packages "
    "in a git checkout, with git installed")
endif()
# -z and no quoting: every name as it is.
execute_process(COMMAND ${HASHWICK_GIT} -c core.quotePath=false ls-files -z
  WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_FILE ${OUT}.list RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "git ls-files failed in ${SOURCE_DIR} (${failed})")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${HASHWICK_TAR} -c -f - -C ${SOURCE_DIR}
    --format=gnu --owner=root:0 --group=root:0 --mtime=@${EPOCH} --mode=u=rwX,go=rX
    --sort=name --null --verbatim-files-from -T ${OUT}.list
    --transform=s|^|${PREFIX}/|
  COMMAND ${HASHWICK_GZIP} -n -9
  OUTPUT_FILE ${OUT}.new RESULTS_VARIABLE results)
file(REMOVE ${OUT}.list)
if(NOT results MATCHES "^0(;0)*$")
  file(REMOVE ${OUT}.new)
  message(FATAL_ERROR "packing ${OUT} failed (${results})")
endif()
file(RENAME ${OUT}.new ${OUT})
