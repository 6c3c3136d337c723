// SPDX-License-Identifier: MIT
// The digest of any text, for a suite that links the library (the fault
// and terminal suites): the library's own MD5, which its unit tests hold
// to RFC 1321's vectors. The end-to-end suite, which tests the command
// alone, takes its digests from e2e_target.h and md5sum instead.
#pragma once

#include <string>

#include "md5.h"

namespace e2e {

inline std::string textDigest(const std::string& text) {
  return hashwick::digestText(hashwick::md5(text));
}

}  // namespace e2e
