// SPDX-License-Identifier: MIT
// The ring's output half: the lines of standard output held back
// (held-output.h) go out at the head of the ring's next submission
// (uring-submit-linux.h), each by a write of its own, linked in order, and are
// settled once it completes.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "held-output.h"

struct io_uring;

namespace hashwick {

class RingOutput {
 public:
  // The most lines one submission carries (uring-submit-linux.h sizes the ring
  // for them): as many as are held.
  static constexpr unsigned kEntries = kMostHeldLines;

  // Holds lines back for the ring where standard output is a stream.
  static void start();
  // Holds no more: the held lines go out, and output is written as it comes.
  static void stop() { holdOutput(false); }

  // Takes the held lines; writes those beyond kEntries the ordinary way and
  // queues the others in `ring` as linked writes, each completion tagged
  // `op | index << indexShift`. Gives how many it queued.
  unsigned queue(io_uring& ring, std::uint64_t op, unsigned indexShift);

  // The result of the write of the queued line `index`.
  void complete(std::uint64_t index, long result) { writes_[index] = result; }

  // Settles every line taken, in order; gives whether the ring wrote all
  // those it was given in full.
  bool settle();

 private:
  // A write whose completion has not come.
  static constexpr long kNotWritten = LONG_MIN;

  // The line `i` of lines_.
  std::string_view line(std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : lines_.ends[i - 1];
    return std::string_view(lines_.bytes).substr(start, lines_.ends[i] - start);
  }

  HeldOutput lines_;       // the lines of the submission at hand
  std::size_t first_ = 0;  // the first of them queued
  // The results of the writes in the ring, by their place there: nothing
  // is allocated once the held lines are taken, so none can be lost.
  std::array<long, kEntries> writes_{};
};

}  // namespace hashwick
