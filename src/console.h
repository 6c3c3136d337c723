// SPDX-License-Identifier: MIT
// The console: standard output and error, process set-up and the command
// line, one file per platform (console-posix.cc, console-win32.cc).
#pragma once

#include <cstdint>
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

// A file's device and inode number.
struct FileNumber {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Where the lines of a listing go: standard output for the command, a
// string in tests.
class Output {
 public:
  virtual ~Output() = default;

  // Writes one whole line, including its line feed.
  virtual void write(std::string_view line) = 0;

  // The device and inode number of the regular file the lines go to; inode
  // 0 if they go to no such file or the platform does not tell. A walk that
  // reaches an entry with these numbers first writes every line in hand, so
  // that the file holds them when it is read.
  virtual FileNumber file() const { return {}; }
};

// Standard output as an Output: each line through writeOut.
class StandardOutput final : public Output {
 public:
  // `listing`: the lines are a directory listing, which may read the file
  // they go to; it is looked up once, here.
  explicit StandardOutput(bool listing) : file_(listing ? outputFile() : FileNumber{}) {}

  void write(std::string_view line) override { writeOut(line); }
  FileNumber file() const override { return file_; }

 private:
  // The numbers of the regular file standard output writes to, if any.
  static FileNumber outputFile();

  FileNumber file_;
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
