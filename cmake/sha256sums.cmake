# SPDX-License-Identifier: MIT
# Writes DIR/SHA256SUMS, the SHA-256 of every package of NAME and VERSION in
# DIR (.deb, .tar.gz, .zip, the source tarball), by name in byte order,
# as `sha256sum -c` reads it:
#   cmake -DDIR=build/packages -DNAME=hashwick -DVERSION=0.1.0 -P cmake/sha256sums.cmake
string(REPLACE "." "\\." version_re ${VERSION})
file(GLOB packages RELATIVE ${DIR} ${DIR}/${NAME}*)
list(FILTER packages INCLUDE REGEX "^${NAME}[-_]${version_re}([-_][^/]*)?\\.(deb|tar\\.gz|zip)$")
if(NOT packages)
  message(FATAL_ERROR "no packages of ${NAME} ${VERSION} in ${DIR}")
endif()
list(SORT packages COMPARE STRING)
set(sums "")
foreach(package IN LISTS packages)
  file(SHA256 ${DIR}/${package} sum)
  string(APPEND sums "${sum}  ${package}\n")
endforeach()
file(WRITE ${DIR}/SHA256SUMS "${sums}")
