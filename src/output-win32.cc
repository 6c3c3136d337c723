// SPDX-License-Identifier: MIT
// Standard output as a listing's Output on Win32.
#include "output.h"

namespace hashwick {

// The walk on Windows gives no file numbers to compare.
FileNumber StandardOutput::outputFile() { return {}; }

}  // namespace hashwick
