// SPDX-License-Identifier: MIT
// The directory listing: a sorted depth-first walk that digests every
// non-directory entry below a root.
#pragma once

#include <string>

#include "fs.h"
#include "output.h"
#include "result.h"

namespace hashwick {

// Writes the root line, then "<relative name>:<digest>" for each file in
// the tree, to `out`. Stops at, and returns, the first error.
Result<void> hashDir(FileSystem& fs, Output& out, const std::string& root);

}  // namespace hashwick
