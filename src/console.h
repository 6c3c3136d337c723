// SPDX-License-Identifier: MIT
// The console: standard output and error, process set-up and the command
// line, one file per platform (console-posix.cc, console-win32.cc).
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hashwick {

// Writes one whole line (the caller includes the line feed) to standard
// output or standard error. A failure does not stop the run: writeOut keeps
// the first one for outputFailure, writeErr ignores it.
void writeOut(std::string_view line);
void writeErr(std::string_view line);

// The same for a line given in parts, written as one line without joining
// them first: an operand in a line costs no copy of it, so that a line can
// still be written when memory has run out.
void writeOut(std::initializer_list<std::string_view> line);
void writeErr(std::initializer_list<std::string_view> line);

// Where the lines of a listing go: standard output for the command, a
// string in tests.
class Output {
 public:
  virtual ~Output() = default;

  // Writes one whole line, including its line feed.
  virtual void write(std::string_view line) = 0;
};

// Standard output as an Output: each line through writeOut.
class StandardOutput final : public Output {
 public:
  void write(std::string_view line) override { writeOut(line); }
};

// The system's reason for the first write to standard output that failed,
// if any did. A closed pipe does not count: a reader that stops early is
// not an error.
std::optional<std::string> outputFailure();

// Process set-up before any output: a closed pipe or a file-size limit
// must not kill the process (each is a failed write), and no system dialog
// may stop it.
void initProcess();

// The command line as byte strings, program name first. POSIX takes
// `argv` as it is; Windows reads the UTF-16 command line and converts it
// to UTF-8, so names outside the ANSI code page arrive intact.
std::vector<std::string> commandArguments(int argc, char** argv);

}  // namespace hashwick
