// SPDX-License-Identifier: MIT
// What the process takes from the system: its set-up, its command line and
// a clock, one file per platform (process-posix.cc, process-win32.cc).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hashwick {

// Process set-up before any output: a closed pipe or a file-size limit
// must not kill the process (each is a failed write), and no system dialog
// may stop it.
void initProcess();

// The command line as byte strings, program name first. POSIX takes
// `argv` as it is; Windows reads the UTF-16 command line and converts it
// to UTF-8, so names outside the ANSI code page arrive intact.
std::vector<std::string> commandArguments(int argc, char** argv);

// Milliseconds since some fixed time, from a clock that is cheap to read
// and coarse (a few milliseconds).
std::uint64_t coarseClock();

}  // namespace hashwick
