# SPDX-License-Identifier: MIT
# Installation and packages; included from the top-level CMakeLists.txt.
#
# `cmake --install`, the .tar.gz and the Windows .zip carry the command as
# built (fully static by default, so it runs anywhere), its manual page,
# README, CHANGELOG and LICENSE. The .deb carries its own build of the
# command and the files Debian asks for; see "The .deb" below.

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

# Packages: `--target package` makes a .deb and a .tar.gz on Linux, or the
# .zip in the Windows cross build; on Linux, `--target packages` makes all
# of them, the .zip and the arm64 and armhf .deb and .tar.gz through the
# cross builds in build-win64, build-arm64 and build-armhf (see below).
set(CPACK_PACKAGE_NAME hashwick)
set(CPACK_PACKAGE_VENDOR "hashwick")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "print MD5 digests of files, texts and directory trees")
# Lines within 80 columns: the .deb shows them as they are.
set(CPACK_PACKAGE_DESCRIPTION "\
hashwick prints the MD5 digest (RFC 1321) of each file or text named on
its command line or, with -r, a sorted listing of the digests of every
file below a directory. Small files are hashed side by side in vector
lanes, and large ones at the single-core limit of MD5.")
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
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends: worked out from the libraries the binary links.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(CMAKE_CROSSCOMPILING)
    # dpkg would name the machine's own architecture: the toolchain file
    # (cmake/linux-cross.cmake) names the target's. dpkg-shlibdeps finds
    # the target's C library in the cross root, where Debian's cross
    # packages put it with its dependency (libc6:arm64 for arm64).
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${HASHWICK_DEBIAN_ARCH})
    set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
    list(TRANSFORM CMAKE_FIND_ROOT_PATH APPEND /lib
      OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS)
  endif()
endif()
# Per generator: the components each packs, and the time stamp.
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

# EPOCH as string(TIMESTAMP) formats it, in UTC.
# The variable is put back as it was: unset when it was (set to "", it would
# stop clang, which takes an empty value for a bad one, in every compile
# test that follows).
function(hashwick_format_epoch epoch format out)
  set(had_epoch FALSE)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(had_epoch TRUE)
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  string(TIMESTAMP text "${format}" UTC)
  if(had_epoch)
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  else()
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
  set(${out} "${text}" PARENT_SCOPE)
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

# The .deb: the install component "deb", left out of a plain
# `cmake --install`. Its command links the C library dynamically, as Debian
# asks (a fixed libc6 reaches it, and Depends says which libc6 it needs),
# and the C++ runtime statically, so it needs nothing else. Beside it: the
# copyright file in Debian's machine-readable format and a Debian changelog,
# both made from LICENSE and CHANGELOG.md, and the manual page and changelog
# compressed the way Debian wants (gzip -9, no name or time stamp).
if(UNIX)
  set(hashwick_deb_dir ${CMAKE_BINARY_DIR}/deb)
  add_executable(hashwick_deb src/main.cc)
  target_link_libraries(hashwick_deb PRIVATE hashwick_core)
  set_target_properties(hashwick_deb PROPERTIES
    OUTPUT_NAME hashwick RUNTIME_OUTPUT_DIRECTORY ${hashwick_deb_dir})
  # PIE and RELRO come from Debian's toolchain, as in Debian's own builds;
  # bind-now is left out, it slows the start. (The sanitizer runtimes want
  # the shared C++ runtime.)
  if(NOT HASHWICK_SANITIZE AND NOT HASHWICK_FUZZ)
    target_link_options(hashwick_deb PRIVATE -static-libstdc++ -static-libgcc)
  endif()

  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md)

  # copyright: the holder and the terms from LICENSE. Debian calls the MIT
  # license "Expat".
  file(READ LICENSE hashwick_license)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" hashwick_holder "${hashwick_license}")
  set(hashwick_holder ${CMAKE_MATCH_1})
  string(REGEX REPLACE "^.*\n(Permission )" "\\1" hashwick_terms "${hashwick_license}")
  string(STRIP "${hashwick_terms}" hashwick_terms)
  string(REPLACE "\n\n" "\n.\n" hashwick_terms "${hashwick_terms}")
  string(REPLACE "\n" "\n " hashwick_terms "${hashwick_terms}")
  file(CONFIGURE OUTPUT ${hashwick_deb_dir}/copyright CONTENT "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${hashwick_holder}
License: Expat
 ${hashwick_terms}
")

  # changelog.Debian: one entry for this version.
  # Dated as the version's release in CHANGELOG.md, or, before the release,
  # as the packages.
  hashwick_release_date(${PROJECT_VERSION} hashwick_deb_date)
  if(hashwick_deb_date)
    hashwick_date_epoch(${hashwick_deb_date} hashwick_deb_epoch)
  else()
    set(hashwick_deb_epoch ${hashwick_epoch})
  endif()
  hashwick_format_epoch(${hashwick_deb_epoch} "%a, %d %b %Y %H:%M:%S +0000" hashwick_deb_date)
  file(CONFIGURE OUTPUT ${hashwick_deb_dir}/changelog.Debian CONTENT "\
${PROJECT_NAME} (${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}. What changed is in changelog.gz.

 -- ${CPACK_PACKAGE_CONTACT}  ${hashwick_deb_date}
")

  # lintian asks a first Debian revision to close the bug that announced the
  # package to Debian; this package is not uploaded to Debian, so there is
  # none.
  file(CONFIGURE OUTPUT ${hashwick_deb_dir}/lintian-overrides CONTENT "\
# Not uploaded to Debian: there is no intent-to-package bug to close.
${PROJECT_NAME}: initial-upload-closes-no-bugs
")

  set(hashwick_deb_gz)
  foreach(pair "man/hashwick.1=hashwick.1" "CHANGELOG.md=changelog"
               "${hashwick_deb_dir}/changelog.Debian=changelog.Debian")
    string(REGEX REPLACE "=.*" "" from ${pair})
    string(REGEX REPLACE ".*=" "${hashwick_deb_dir}/gz/" to ${pair})
    get_filename_component(from ${from} ABSOLUTE)
    add_custom_command(OUTPUT ${to}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${from} ${to}
      COMMAND gzip -n9f ${to}
      DEPENDS ${from} VERBATIM)
    list(APPEND hashwick_deb_gz ${to}.gz)
  endforeach()
  add_custom_target(hashwick_deb_files ALL DEPENDS ${hashwick_deb_gz})

  install(TARGETS hashwick_deb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES ${hashwick_deb_dir}/gz/hashwick.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES README.md ${hashwick_deb_dir}/copyright ${hashwick_deb_dir}/gz/changelog.gz
    ${hashwick_deb_dir}/gz/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
    COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES ${hashwick_deb_dir}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME ${PROJECT_NAME} COMPONENT deb EXCLUDE_FROM_ALL)
endif()

include(CPack)

# The .zip comes from the cross build of the win64 preset, in build-win64,
# the one .ci/windows.sh builds and tests under Wine, and the arm64 and
# armhf .deb and .tar.gz from those of the arm64 and armhf presets, in
# build-arm64 and build-armhf, the ones .ci/arm64.sh and .ci/cross.sh test
# under qemu: each cross build is configured in that one place, and built
# once for both. Of the Linux cross builds only what the packages carry is
# built here, not their tests. Each cross build is dated as this one
# (SOURCE_DATE_EPOCH). Last, SHA256SUMS lists every package.
if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  set(hashwick_dated ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${hashwick_epoch})
  set(hashwick_win64_dir ${CMAKE_SOURCE_DIR}/build-win64)
  set(hashwick_win64_zip
    ${hashwick_win64_dir}/packages/${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64.zip)
  set(hashwick_cross_packages)
  foreach(arch arm64 armhf)
    set(dir ${CMAKE_SOURCE_DIR}/build-${arch})
    list(APPEND hashwick_cross_packages
      COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_SOURCE_DIR} ${hashwick_dated} ${CMAKE_COMMAND} --preset ${arch}
      COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_SOURCE_DIR} ${CMAKE_COMMAND} --build --preset ${arch}
        --target hashwick hashwick_deb hashwick_deb_files
      COMMAND ${CMAKE_COMMAND} -E chdir ${dir} ${CMAKE_CPACK_COMMAND} --config ${dir}/CPackConfig.cmake
      COMMAND ${CMAKE_COMMAND} -E copy
        ${dir}/packages/${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}_${arch}.deb
        ${dir}/packages/${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-Linux-${arch}.tar.gz
        ${HASHWICK_PACKAGE_DIR})
  endforeach()
  add_custom_target(packages
    COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
    COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_SOURCE_DIR} ${hashwick_dated} ${CMAKE_COMMAND} --preset win64
    COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_SOURCE_DIR}
      ${CMAKE_COMMAND} --build --preset win64 --target package
    COMMAND ${CMAKE_COMMAND} -E copy ${hashwick_win64_zip} ${HASHWICK_PACKAGE_DIR}
    ${hashwick_cross_packages}
    COMMAND ${CMAKE_COMMAND} -DDIR=${HASHWICK_PACKAGE_DIR} -DNAME=${CPACK_PACKAGE_NAME}
      -DVERSION=${PROJECT_VERSION} -P ${CMAKE_CURRENT_LIST_DIR}/sha256sums.cmake
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Packing the .deb and the .tar.gz for amd64, arm64 and armhf and the Windows .zip, with SHA256SUMS, into ${HASHWICK_PACKAGE_DIR}"
    USES_TERMINAL)
  add_dependencies(packages hashwick hashwick_deb hashwick_deb_files)
endif()
