# SPDX-License-Identifier: MIT
# Read by cpack before each generator. Every file in every package is dated
# SOURCE_DATE_EPOCH as worked out at configuration (packaging.cmake), which
# CPack's generators take from the environment.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_HASHWICK_SOURCE_DATE_EPOCH})
