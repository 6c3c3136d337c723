# SPDX-License-Identifier: MIT
# Run by cpack after each generator (CPACK_POST_BUILD_SCRIPTS): packs every
# .tar.gz and .zip it made again, so that the same files give the same
# bytes whoever packs them, where and when. CPack's own packages carry the
# builder's umask in their folders' modes, its user and group, the files
# in the order they were installed, and in the .zip the user's ids in an
# extra field of each entry. Here:
# - every entry is dated SOURCE_DATE_EPOCH and has rwxr-xr-x or rw-r--r--,
#   by its execute bit alone, and is owned by root;
# - entries come in the byte order of their names;
# - gzip streams have no name and no time stamp;
# - the .zip's entries have no extra fields (ids, times) and their DOS
#   times are in UTC.
cmake_minimum_required(VERSION 3.25)

set(epoch ${CPACK_HASHWICK_SOURCE_DATE_EPOCH})
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "no SOURCE_DATE_EPOCH for the archives")
endif()

function(hashwick_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${failed}): ${command}")
  endif()
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.tar\\.gz$")
    find_program(HASHWICK_TAR NAMES tar REQUIRED)
    find_program(HASHWICK_GZIP NAMES gzip REQUIRED)
  elseif(package MATCHES "\\.zip$")
    find_program(HASHWICK_ZIP NAMES zip)
    if(NOT HASHWICK_ZIP)
      message(FATAL_ERROR "zip (Debian package zip) is needed to pack ${package}")
    endif()
  else()
    continue()
  endif()
  get_filename_component(name ${package} NAME)
  set(work ${CPACK_TOPLEVEL_DIRECTORY}/reproducible/${name})
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
  file(ARCHIVE_EXTRACT INPUT ${package} DESTINATION ${work})
  hashwick_run(chmod -R u=rwX,go=rX ${work})
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${work} ${work}/*)
  list(SORT entries COMPARE STRING)
  list(JOIN entries "\n" listing)
  file(WRITE ${work}.list "${listing}\n")
  file(REMOVE ${package}.new)
  list(TRANSFORM entries PREPEND ${work}/ OUTPUT_VARIABLE paths)
  hashwick_run(touch -h -d @${epoch} ${paths})
  if(package MATCHES "\\.zip$")
    # -X: no extra fields. Without -r, zip adds the entries listed and no
    # more: a folder's entry, not what is in it.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0
        ${HASHWICK_ZIP} -X -9 -q ${package}.new -@
      WORKING_DIRECTORY ${work} INPUT_FILE ${work}.list RESULT_VARIABLE failed)
  else()
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${HASHWICK_TAR} -c -f - -C ${work}
        --format=gnu --owner=root:0 --group=root:0 --mtime=@${epoch} --no-recursion
        --verbatim-files-from -T ${work}.list
      COMMAND ${HASHWICK_GZIP} -n -9
      OUTPUT_FILE ${package}.new RESULTS_VARIABLE results)
    set(failed)
    if(NOT results MATCHES "^0(;0)*$")
      set(failed "${results}")
    endif()
  endif()
  if(failed)
    message(FATAL_ERROR "packing ${package} again failed (${failed})")
  endif()
  file(RENAME ${package}.new ${package})
endforeach()
file(REMOVE_RECURSE ${CPACK_TOPLEVEL_DIRECTORY}/reproducible)
