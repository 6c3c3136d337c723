// SPDX-License-Identifier: MIT
// The progress line: what a long run shows a person watching it, on
// standard error where that is a terminal, and nowhere else. The walk and
// the digest code feed it counts through activeProgress (null when there is
// no line to show); it reads a coarse clock now and then and, once the run
// has taken a second, redraws the line a few times a second, and at its
// next reading of the clock where a line written to the terminal erased it. terminal.h draws and
// erases it (startProgress and the calls after it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hashwick {

// What the line says.
struct ProgressFigures {
  std::uint64_t files = 0;      // files read to their end
  std::uint64_t bytes = 0;      // bytes read in all
  std::uint64_t rate = 0;       // bytes a second, lately; 0 if not known yet
  std::uint64_t size = 0;       // the size of the one file being read, if known; else 0
  std::uint64_t fileBytes = 0;  // the bytes of that file read so far
  std::string_view name;        // what is being read; empty for nothing
};

// The line for `figures`, in at most `columns` - 1 columns (the last is
// left free: some consoles wrap at once when it is written). The name
// comes last, shown safely (appendShownName) and cut at its front to fit;
// it is left out where fewer than a few columns are left for it.
// `utf8`: the terminal shows UTF-8.
std::string progressLine(const ProgressFigures& figures, std::size_t columns, bool utf8);

// Appends `name` as a terminal may be given it: every control character,
// byte that is not part of valid UTF-8 and format character (such as those
// that turn text right to left) becomes '?'; where the terminal does not
// show UTF-8, so does every character outside ASCII (a '?' each). Keeps to at most `columns`
// columns, keeping the end of the name and marking a cut by "..." before
// it. Gives the columns appended.
std::size_t appendShownName(std::string& out, std::string_view name, std::size_t columns,
                            bool utf8);

// A byte count as a person reads it: "512 B", "1.5 KiB", "20.0 GiB".
std::string byteCount(std::uint64_t bytes);

// The counts of a run and when to show them.
class Progress {
 public:
  // Starts the clock: nothing shows for the first second.
  Progress();

  // The name being read, shown as it is when the line is drawn; null for
  // none. The string must outlive its use here.
  void setName(const std::string* name) { name_ = name; }

  // The size of the one file about to be read, if known (0 if not): the
  // line then shows how much of it is read and the time left.
  void setSize(std::uint64_t size) {
    size_ = size;
    fileBytes_ = 0;
  }

  // `count` bytes read, in a file being streamed: the clock is read.
  void addBytes(std::uint64_t count) {
    bytes_ += count;
    fileBytes_ += count;
    check();
  }

  // A file read to its end, `count` more bytes with it; the clock is read
  // at every kFilesPerCheck-th one only.
  void fileDone(std::uint64_t count) {
    ++files_;
    bytes_ += count;
    if (--untilCheck_ == 0) {
      untilCheck_ = kFilesPerCheck;
      check();
    }
  }

  // Draws the line, if it is due.
  void check();

 private:
  static constexpr unsigned kFilesPerCheck = 16;

  void draw(std::uint64_t now);

  std::uint64_t start_;             // when the run began, in milliseconds
  std::uint64_t due_;               // when the line is next drawn
  std::uint64_t sampledAt_;         // when the rate was last taken
  std::uint64_t sampledBytes_ = 0;  // and bytes_ then
  std::uint64_t rate_ = 0;
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t fileBytes_ = 0;
  const std::string* name_ = nullptr;
  unsigned untilCheck_ = kFilesPerCheck;
  bool drawn_ = false;
};

// The run's progress, where a line is shown; null otherwise.
extern Progress* activeProgress;

}  // namespace hashwick
