// SPDX-License-Identifier: MIT
// Standard output and error, and the record of a failed write to standard
// output, one file per platform (std-streams-posix.cc, std-streams-win32.cc).
// A line written here first erases the progress line where it shares the
// terminal (terminal.h).
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace hashwick {

// Writes one whole line (the caller includes the line feed) to standard
// output or standard error. A failure does not stop the run: writeOut keeps
// the first one for outputFailure, writeErr ignores it.
void writeOut(std::string_view line);
void writeErr(std::string_view line);

// The same for a line given in parts, written as one line: on POSIX by one
// writev, with no copy of the parts, so that a line can still be written
// when memory has run out; on Windows joined for one write, or written part
// by part where there is no memory to join them.
void writeOut(std::initializer_list<std::string_view> line);
void writeErr(std::initializer_list<std::string_view> line);

// The system's reason for the first write to standard output that failed,
// if any did. A closed pipe does not count:
// a reader that stops early is not an error.
std::optional<std::string> outputFailure();

// For the terminal (terminal.h): writes to standard error as it is, with no
// progress line erased; a failure is ignored.
void writeErrAsIs(std::initializer_list<std::string_view> parts);

}  // namespace hashwick
