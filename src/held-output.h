// SPDX-License-Identifier: MIT
// Lines of standard output held back, to go out with the next submission
// of the ring (uring-output-linux.h), each its own write, where standard
// output is a stream, rather than each by a call of its own. While
// holding is on, writeOut (std-streams.h) adds its line to the held ones;
// writeErr, outputFailure and writeHeldOutput write them first, so that the
// order of the output never changes. POSIX only (held-output.cc); on
// Windows nothing is ever held.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hashwick {

#ifndef _WIN32
// The most lines, and bytes, held at a time: a line waits for a bounded
// number after it, whether or not a submission comes.
inline constexpr std::size_t kMostHeldLines = 63;
inline constexpr std::size_t kMostHeldBytes = 64 * 1024;

// Turns holding for the ring on or off; turning it off writes the held
// lines. It stays off where the progress line shares the terminal with
// standard output: each line must erase it.
void holdOutput(bool on);

// Adds `line` to the held lines if holding is on; gives whether it did.
// Where they are as many as are held, or memory runs out, the held lines
// are written first; a line longer than any held is not held.
bool holdLine(std::string_view line);

// Writes the held lines, oldest first, one write each; nothing if none
// are.
void writeHeldOutput();

// The held lines: their bytes one after another, and where each ends.
struct HeldOutput {
  std::string bytes;
  std::vector<std::size_t> ends;
};

// Takes the held lines for the ring to write, swapping them with `into`
// (which must be empty), where they are held for it; else takes none.
// Each must then be settled, in order.
void takeHeldOutput(HeldOutput& into);

// Settles a line of standard output whose write was made elsewhere:
// `result` is what that write gave (bytes written, or minus the errno
// value). The rest of a short write is written, and a failure is kept for
// outputFailure, as writeOut does.
void settleOutput(std::string_view line, long result);
#else
inline bool holdLine(std::string_view) { return false; }
inline void writeHeldOutput() {}
#endif

}  // namespace hashwick
