# SPDX-License-Identifier: MIT
# Installation and packages; included from the top-level CMakeLists.txt.

# Installation: the command and its manual page; on Windows a flat folder.
include(GNUInstallDirs)
if(WIN32)
  install(TARGETS hashwick RUNTIME DESTINATION .)
  set(hashwick_doc_dir .)
else()
  install(TARGETS hashwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES man/hashwick.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(hashwick_doc_dir ${CMAKE_INSTALL_DOCDIR})
endif()
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
  install(FILES README.md DESTINATION ${hashwick_doc_dir})
else()
  message(WARNING "README.md is missing: the packages will go without it")
endif()

# Packages: `--target package` makes a .deb and a .tar.gz on Linux, or the
# .zip in the Windows cross build; on Linux, `--target packages` makes all
# three, the .zip through a cross build in <build>/win64.
set(CPACK_PACKAGE_NAME hashwick)
set(CPACK_PACKAGE_VENDOR "hashwick")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "print MD5 digests of files, texts and directory trees")
set(CPACK_PACKAGE_DESCRIPTION
  "hashwick prints the MD5 digest of each file or text named on its command line, \
or, with -r, a sorted listing of the digests of every file below a directory.")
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
endif()
include(CPack)

if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  set(hashwick_win64_dir ${CMAKE_BINARY_DIR}/win64)
  add_custom_target(packages
    COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
    COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${hashwick_win64_dir}
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
      -DHASHWICK_PACKAGE_DIR=${HASHWICK_PACKAGE_DIR}
    COMMAND ${CMAKE_COMMAND} --build ${hashwick_win64_dir} --target package
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Packing the .deb, the .tar.gz and the Windows .zip into ${HASHWICK_PACKAGE_DIR}"
    USES_TERMINAL)
  add_dependencies(packages hashwick)
endif()
