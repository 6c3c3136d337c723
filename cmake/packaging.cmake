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
  # The .deb packs the install component "deb", the archive the default one.
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-generator.cmake)
endif()

# The date of VERSION's entry in CHANGELOG.md ("## 0.1.0 - 2026-12-15") in
# the form Debian's changelog wants; a version not there yet is dated now.
function(hashwick_debian_date version out)
  string(REPLACE "." "\\." version_re ${version})
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md heading
    REGEX "^## ${version_re} - ")
  if(NOT heading MATCHES " - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(STATUS "CHANGELOG.md has no entry for ${version}: the Debian changelog is dated now")
    string(TIMESTAMP now "%a, %d %b %Y %H:%M:%S +0000" UTC)
    set(${out} "${now}" PARENT_SCOPE)
    return()
  endif()
  set(year ${CMAKE_MATCH_1})
  math(EXPR m "${CMAKE_MATCH_2} - 1")
  set(day ${CMAKE_MATCH_3})
  # Day of the week, 0 for Sunday (Sakamoto's method).
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  list(GET offsets ${m} offset)
  set(y ${year})
  if(m LESS 2)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR wday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  set(days Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET days ${wday} wday)
  list(GET months ${m} month)
  set(${out} "${wday}, ${day} ${month} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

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
  hashwick_debian_date(${PROJECT_VERSION} hashwick_deb_date)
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
# built here, not their tests.
if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  set(hashwick_win64_dir ${CMAKE_SOURCE_DIR}/build-win64)
  set(hashwick_win64_zip
    ${hashwick_win64_dir}/packages/${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64.zip)
  set(hashwick_cross_packages)
  foreach(arch arm64 armhf)
    set(dir ${CMAKE_SOURCE_DIR}/build-${arch})
    list(APPEND hashwick_cross_packages
      COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_SOURCE_DIR} ${CMAKE_COMMAND} --preset ${arch}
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
    COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_SOURCE_DIR} ${CMAKE_COMMAND} --preset win64
    COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_SOURCE_DIR}
      ${CMAKE_COMMAND} --build --preset win64 --target package
    COMMAND ${CMAKE_COMMAND} -E copy ${hashwick_win64_zip} ${HASHWICK_PACKAGE_DIR}
    ${hashwick_cross_packages}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Packing the .deb and the .tar.gz for amd64, arm64 and armhf and the Windows .zip into ${HASHWICK_PACKAGE_DIR}"
    USES_TERMINAL)
  add_dependencies(packages hashwick hashwick_deb hashwick_deb_files)
endif()
