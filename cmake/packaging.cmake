# SPDX-License-Identifier: MIT
# Installation and packages; included from the top-level CMakeLists.txt.
#
# `cmake --install`, the .tar.gz and the Windows .zip carry the command as
# built (fully static by default, so it runs anywhere), its manual page,
# README, CHANGELOG and LICENSE. The .debs are made the way Debian makes
# packages, from the source tarball, by packaging/build-debs.sh (see the
# end of this file).

# Installation: the command, its manual page and documents; on Windows a
# flat folder.
include(GNUInstallDirs)
if(WIN32)
  install(TARGETS hashwick RUNTIME DESTINATION .)
  set(hashwick_doc_dir .)
else()
  install(TARGETS hashwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES man/hashwick.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(hashwick_doc_dir ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES LICENSE CHANGELOG.md DESTINATION ${hashwick_doc_dir})
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
  install(FILES README.md DESTINATION ${hashwick_doc_dir})
else()
  message(WARNING "README.md is missing: the packages will go without it")
endif()

# Packages: `--target package` makes the .tar.gz on Linux, or the .zip in
# the Windows cross build; on Linux, `--target packages` makes all of them,
# and the source tarball and the .debs (see the end of this file).
set(CPACK_PACKAGE_NAME hashwick)
set(CPACK_PACKAGE_VENDOR "hashwick")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "print MD5 digests of files, texts and directory trees")
set(CPACK_PACKAGE_CONTACT "hashwick maintainers <maintainers@hashwick.invalid>")
set(HASHWICK_PACKAGE_DIR ${CMAKE_BINARY_DIR}/packages CACHE PATH "Where the packages are written")
set(CPACK_OUTPUT_FILE_PREFIX ${HASHWICK_PACKAGE_DIR})
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  # No time stamp in the PE header, so the same sources give the same
  # program. It is stripped as it is linked, not by CPack: binutils' strip
  # would write a time stamp there again.
  set(CPACK_STRIP_FILES OFF)
  target_link_options(hashwick PRIVATE -Wl,--no-insert-timestamp
    $<$<CONFIG:Release,MinSizeRel>:-s>)
else()
  set(CPACK_GENERATOR TGZ)
  if(CMAKE_CROSSCOMPILING)
    # The toolchain file (cmake/linux-cross.cmake) names Debian's
    # architecture of the target.
    set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${HASHWICK_DEBIAN_ARCH})
  endif()
endif()
# The time stamp of every file.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-generator.cmake)
# CPack's packages are packed again, the same way every time.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/reproducible-archives.cmake)

# Seconds from 1970 to the start (00:00 UTC) of DATE, YYYY-MM-DD.
function(hashwick_date_epoch date out)
  string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" matched ${date})
  if(NOT matched)
    message(FATAL_ERROR "not a date: ${date}")
  endif()
  # Days from 1970-01-01 in the proleptic Gregorian calendar: a year counted
  # from March, so that a leap day falls at the year's end.
  set(y ${CMAKE_MATCH_1})
  set(m ${CMAKE_MATCH_2})
  set(d ${CMAKE_MATCH_3})
  string(REGEX REPLACE "^0" "" m ${m})
  string(REGEX REPLACE "^0" "" d ${d})
  if(m LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
    math(EXPR m "${m} + 9")
  else()
    math(EXPR m "${m} - 3")
  endif()
  math(EXPR days "${y} * 365 + ${y} / 4 - ${y} / 100 + ${y} / 400 + (153 * ${m} + 2) / 5 + ${d} - 1 - 719468")
  math(EXPR seconds "${days} * 86400")
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()

# The date of a release in CHANGELOG.md ("## 0.1.0 - 2026-12-15"): that of
# VERSION, or with VERSION empty that of the newest release; empty if there
# is none.
function(hashwick_release_date version out)
  if(version)
    string(REPLACE "." "\\." version_re ${version})
  else()
    set(version_re "[0-9][^ ]*")
  endif()
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md headings
    REGEX "^## ${version_re} - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  set(date)
  if(headings)
    list(GET headings 0 heading)
    string(REGEX REPLACE ".* - " "" date "${heading}")
  endif()
  set(${out} "${date}" PARENT_SCOPE)
endfunction()

# SOURCE_DATE_EPOCH: the one time stamp the packages carry, for every file
# in them, so that the same sources give the same bytes whenever they are
# built. Taken from the environment when set there (as distributions do);
# else the date of the commit checked out; else, in a tree without git (a
# source archive), the date of the newest release in CHANGELOG.md. A new
# commit re-runs the configuration, so the packages follow it.
function(hashwick_source_date_epoch out)
  if("$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    set(${out} $ENV{SOURCE_DATE_EPOCH} PARENT_SCOPE)
    return()
  endif()
  find_program(HASHWICK_GIT git)
  mark_as_advanced(HASHWICK_GIT)
  if(HASHWICK_GIT)
    execute_process(COMMAND ${HASHWICK_GIT} rev-parse --show-toplevel --git-path HEAD
        --git-path logs/HEAD
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      OUTPUT_VARIABLE paths RESULT_VARIABLE failed ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE "\n" ";" paths "${paths}")
    file(REAL_PATH ${CMAKE_CURRENT_SOURCE_DIR} source_dir)
    list(POP_FRONT paths top)
    # Only this project's own repository: not one the sources were unpacked
    # into.
    if(NOT failed AND top STREQUAL source_dir)
      execute_process(COMMAND ${HASHWICK_GIT} log -1 --format=%ct
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        OUTPUT_VARIABLE epoch RESULT_VARIABLE failed ERROR_QUIET
        OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT failed AND epoch MATCHES "^[0-9]+$")
        foreach(path IN LISTS paths)
          get_filename_component(path ${path} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
          if(EXISTS ${path})
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
          endif()
        endforeach()
        set(${out} ${epoch} PARENT_SCOPE)
        return()
      endif()
    endif()
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/.git)
    message(WARNING "git cannot read the commit's date here (is git installed, is the "
      "checkout owned by another user?): the packages are dated from CHANGELOG.md instead")
  endif()
  hashwick_release_date("" date)
  if(date)
    hashwick_date_epoch(${date} epoch)
  else()
    # No release yet: the changelog's own time stamp, which a source
    # archive keeps.
    message(WARNING "neither git nor a release date in CHANGELOG.md: the packages are "
      "dated by CHANGELOG.md's modification time; set SOURCE_DATE_EPOCH to choose")
    file(TIMESTAMP ${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md epoch "%s" UTC)
  endif()
  set(${out} ${epoch} PARENT_SCOPE)
endfunction()
hashwick_source_date_epoch(hashwick_epoch)
message(STATUS "SOURCE_DATE_EPOCH of the packages: ${hashwick_epoch}")
set(CPACK_HASHWICK_SOURCE_DATE_EPOCH ${hashwick_epoch})

include(CPack)

# The .zip comes from the cross build of the win64 preset, in build-win64,
# the one .ci/windows.sh builds and tests under Wine, and the arm64 and
# armhf .tar.gz from those of the arm64 and armhf presets, in build-arm64
# and build-armhf, the ones .ci/arm64.sh and .ci/cross.sh test under qemu:
# each cross build is configured in that one place, and built once for
# both. Of the Linux cross builds only what the packages carry is built
# here, not their tests (nor does cpack build them, as it would build all
# before it installs). Each cross build is dated as this one
# (SOURCE_DATE_EPOCH). Then the source tarball, and from it the .debs for
# amd64, arm64 and armhf (packaging/build-debs.sh: dpkg-buildpackage, in
# ${CMAKE_BINARY_DIR}/debian). Last, SHA256SUMS lists every package.
# No Linux package goes without io_uring: the cross builds require it, and
# without it here the target says what to install and fails.
if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  set(hashwick_dated ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${hashwick_epoch})
  set(hashwick_win64_dir ${CMAKE_SOURCE_DIR}/build-win64)
  set(hashwick_win64_zip
    ${hashwick_win64_dir}/packages/${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64.zip)
  set(hashwick_cross_packages)
  foreach(arch arm64 armhf)
    set(dir ${CMAKE_SOURCE_DIR}/build-${arch})
    list(APPEND hashwick_cross_packages
      COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_SOURCE_DIR} ${hashwick_dated} ${CMAKE_COMMAND}
        --preset ${arch} -DHASHWICK_REQUIRE_URING=ON -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
      COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_SOURCE_DIR} ${CMAKE_COMMAND} --build --preset ${arch}
        --target hashwick
      COMMAND ${CMAKE_COMMAND} -E chdir ${dir} ${CMAKE_CPACK_COMMAND} --config ${dir}/CPackConfig.cmake
      COMMAND ${CMAKE_COMMAND} -E copy
        ${dir}/packages/${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-Linux-${arch}.tar.gz
        ${HASHWICK_PACKAGE_DIR})
  endforeach()
  set(hashwick_source_tarball ${HASHWICK_PACKAGE_DIR}/${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}.tar.gz)
  if(hashwick_uring)
    set(hashwick_packages_check)
  else()
    set(hashwick_packages_check
      COMMAND ${CMAKE_COMMAND} -E echo "packages: no io_uring in this build: ${hashwick_uring_missing}; then configure again"
      COMMAND ${CMAKE_COMMAND} -E false)
  endif()
  add_custom_target(packages
    ${hashwick_packages_check}
    COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
    COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_SOURCE_DIR} ${hashwick_dated} ${CMAKE_COMMAND} --preset win64
    COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_SOURCE_DIR}
      ${CMAKE_COMMAND} --build --preset win64 --target package
    COMMAND ${CMAKE_COMMAND} -E copy ${hashwick_win64_zip} ${HASHWICK_PACKAGE_DIR}
    ${hashwick_cross_packages}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
      -DPREFIX=${CPACK_PACKAGE_NAME}-${PROJECT_VERSION} -DEPOCH=${hashwick_epoch}
      -DOUT=${hashwick_source_tarball} -P ${CMAKE_CURRENT_LIST_DIR}/source-tarball.cmake
    COMMAND ${CMAKE_SOURCE_DIR}/packaging/build-debs.sh ${hashwick_source_tarball}
      ${CMAKE_BINARY_DIR}/debian ${HASHWICK_PACKAGE_DIR} amd64 arm64 armhf
    COMMAND ${CMAKE_COMMAND} -DDIR=${HASHWICK_PACKAGE_DIR} -DNAME=${CPACK_PACKAGE_NAME}
      -DVERSION=${PROJECT_VERSION} -P ${CMAKE_CURRENT_LIST_DIR}/sha256sums.cmake
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Packing the source tarball, the .deb and the .tar.gz for amd64, arm64 and armhf and the Windows .zip, with SHA256SUMS, into ${HASHWICK_PACKAGE_DIR}"
    USES_TERMINAL)
  add_dependencies(packages hashwick)
endif()
