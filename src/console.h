// SPDX-License-Identifier: MIT
// The console: standard output and error, process set-up and the command
// line, one file per platform (console-posix.cc, console-win32.cc).
#pragma once

#include <cstddef>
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
// still be written when memory has run out. Held lines (see below) are
// written first; a line in parts is never held.
void writeOut(std::initializer_list<std::string_view> line);
void writeErr(std::initializer_list<std::string_view> line);

// Writes the lines of standard output held back (see below), oldest first,
// one write each; nothing if none are.
void writeHeldOutput();

#if HASHWICK_URING
// On Linux, lines of standard output may be held back, to go out with the
// next batch of file-system calls (uring-linux.h) rather than each by a call
// of its own. While holding is on, writeOut adds its line to the held ones;
// writeErr, outputFailure and writeHeldOutput write them first, so that the
// order of the output never changes. Turning holding off writes them.
void holdOutput(bool on);

// The held lines: their bytes one after another, and where each ends.
struct HeldOutput {
  std::string bytes;
  std::vector<std::size_t> ends;
};

// Takes the held lines, for the caller to write, swapping them with `into`
// (which must be empty). Each must then be settled, in order.
void takeHeldOutput(HeldOutput& into);

// Settles a line of standard output whose write was made elsewhere:
// `result` is what that write gave (bytes written, or minus the errno
// value). The rest of a short write is written, and a failure is kept for
// outputFailure, as writeOut does.
void settleOutput(std::string_view line, long result);
#endif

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

  // Writes any lines held back (see writeHeldOutput).
  virtual void flush() {}
};

// Standard output as an Output: each line through writeOut.
class StandardOutput final : public Output {
 public:
  // `listing`: the lines are a directory listing, which may read the file
  // they go to; it is looked up once, here.
  explicit StandardOutput(bool listing) : file_(listing ? outputFile() : FileNumber{}) {}

  void write(std::string_view line) override { writeOut(line); }
  FileNumber file() const override { return file_; }
  void flush() override { writeHeldOutput(); }

 private:
  // The numbers of the regular file standard output writes to, if any.
  static FileNumber outputFile();

  FileNumber file_;
};

// The system's reason for the first write to standard output that failed,
// if any did. A closed pipe does not count: a reader that stops early is
// not an error.
std::optional<std::string> outputFailure();

// The progress line (progress.h), on standard error.
//
// startProgress says whether one may be shown: standard error is a
// terminal (on Windows a console) and TERM does not say it is a dumb one
// ("dumb", or on POSIX unset). Where it is not, nothing else here is
// called, and the only cost was that one question. Where it is, a line
// written to standard error, or to standard output where that is a terminal
// too, first erases the progress line; the next check of the progress draws
// it again. On POSIX, SIGINT and SIGTERM then erase it before they end the
// process (Ctrl+C on Windows), so what is left on the terminal is what the
// run would have left without it.
bool startProgress();

// Draws `line` in place of the progress line shown, if any.
void drawProgress(std::string_view line);

// Whether the progress line is on the terminal.
bool progressShown();

// Erases the progress line, if shown, for the end of the run.
void endProgress();

// The width of the terminal of standard error in columns; 80 if it does
// not say.
std::size_t terminalColumns();

// Whether that terminal shows UTF-8 (on POSIX, as the locale's variables
// say).
bool terminalUtf8();

// Milliseconds since some fixed time, from a clock that is cheap to read
// and coarse (a few milliseconds).
std::uint64_t coarseClock();

// Process set-up before any output: a closed pipe or a file-size limit
// must not kill the process (each is a failed write), and no system dialog
// may stop it.
void initProcess();

// The command line as byte strings, program name first. POSIX takes
// `argv` as it is; Windows reads the UTF-16 command line and converts it
// to UTF-8, so names outside the ANSI code page arrive intact.
std::vector<std::string> commandArguments(int argc, char** argv);

}  // namespace hashwick
