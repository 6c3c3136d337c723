// SPDX-License-Identifier: MIT
#include "output.h"

#include "std-streams.h"

namespace hashwick {

// Sends lines to writeOut; for listings alone, construction looks up the destination file.
StandardOutput::StandardOutput(bool listing) : file_(listing ? outputFile() : FileNumber{}) {}

void StandardOutput::write(std::string_view line) { writeOut(line); }

}  // namespace hashwick
