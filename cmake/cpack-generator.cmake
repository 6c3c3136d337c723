# SPDX-License-Identifier: MIT
# Read by cpack before each generator. Every file in every package is dated
# SOURCE_DATE_EPOCH as worked out at configuration (packaging.cmake), which
# CPack's generators take from the environment. The .deb packs only the
# install component "deb" (its own build of the command and Debian's files,
# see packaging.cmake); the .tar.gz and the .zip pack what `cmake --install`
# installs.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_HASHWICK_SOURCE_DATE_EPOCH})
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL deb)
  list(TRANSFORM CPACK_INSTALL_CMAKE_PROJECTS REPLACE "^ALL$" deb)
else()
  set(CPACK_COMPONENTS_ALL Unspecified)
endif()
