// SPDX-License-Identifier: MIT
// Where the lines of a listing go: standard output for the command
// (StandardOutput, output.cc, with output-posix.cc or output-win32.cc), a
// string in tests.
#pragma once

#include <cstdint>
#include <string_view>

namespace hashwick {

// A file's device and inode number.
struct FileNumber {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

class Output {
 public:
  virtual ~Output() = default;

  // Writes one whole line, including its line feed.
  virtual void write(std::string_view line) = 0;

  // The device and inode number of the regular file the lines go to; inode
  // 0 if they go to no such file, and on Windows an index of all ones for
  // a file whose index it does not tell. A walk that
  // reaches an entry with these numbers first writes every line in hand, so
  // that the file holds them when it is read.
  virtual FileNumber file() const { return {}; }
};

// Standard output as an Output: each line through writeOut (std-streams.h).
class StandardOutput final : public Output {
 public:
  // `listing`: the lines are a directory listing (or several operands'),
  // which may read the file they go to; it is looked up once, here.
  explicit StandardOutput(bool listing);

  void write(std::string_view line) override;
  FileNumber file() const override { return file_; }

 private:
  // The numbers of the regular file standard output writes to, if any.
  static FileNumber outputFile();

  FileNumber file_;
};

}  // namespace hashwick
