// SPDX-License-Identifier: MIT
#include "output.h"

#include "held-output.h"
#include "std-streams.h"

namespace hashwick {

StandardOutput::StandardOutput(bool listing) : file_(listing ? outputFile() : FileNumber{}) {}

void StandardOutput::write(std::string_view line) { writeOut(line); }

void StandardOutput::flush() { writeHeldOutput(); }

}  // namespace hashwick
