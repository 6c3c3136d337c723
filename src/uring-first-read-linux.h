// SPDX-License-Identifier: MIT
// A file read on its own through the ring (uring-submit-linux.h): its open,
// its first chunk and the read that finds its end go in one submission
// with the held lines. Where the kernel can hand a file over (Linux 6.8),
// the file is left open in the ring's slot, to be closed in the next
// submission, so that one that goes on past its first chunk can be handed
// over, open, to the ordinary reads, and its first chunk is not read twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "uring-linux.h"
#include "uring-submit-linux.h"

namespace hashwick {

class RingFirstRead {
 public:
  explicit RingFirstRead(RingSubmitter& ring) : ring_(ring) {}

  // ringReadFirst, in steps: the held lines and the file's entries queued,
  // one submission, the lines settled, the outcome.
  RingFirstChunk read(const char* path, int flags, std::span<std::uint8_t> buffer);

 private:
  // Queues the close of the file before, if one is held open, and the
  // file's open and two reads, with its own close where the file is not
  // to be held open; gives how many.
  unsigned queueFile(const char* path, int flags, std::span<std::uint8_t> buffer);
  // What the file's results make of it: read whole, handed over, or to be
  // read the plain way; a submission cut short, a line the ring did not
  // write in full or an operation refused turns the ring off as well.
  RingFirstChunk outcome(bool complete, bool linesWent, const long* file, std::size_t bufferSize);
  // Hands the file open in the ring over as a descriptor of the process's,
  // after its first chunk of `size` bytes, in a submission of its own.
  RingFirstChunk handOver(std::size_t size);

  RingSubmitter& ring_;
  std::uint8_t probe_ = 0;  // where the read that finds the end puts its byte, if any
};

}  // namespace hashwick
