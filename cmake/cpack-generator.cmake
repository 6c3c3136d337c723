# SPDX-License-Identifier: MIT
# Read by cpack before each generator. The .deb packs only the install
# component "deb" (its own build of the command and Debian's files, see
# packaging.cmake); the .tar.gz packs what `cmake --install` installs.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL deb)
  list(TRANSFORM CPACK_INSTALL_CMAKE_PROJECTS REPLACE "^ALL$" deb)
else()
  set(CPACK_COMPONENTS_ALL Unspecified)
endif()
