// SPDX-License-Identifier: MIT
// The first chunks of a batch of small files through the ring
// (uring-submit-linux.h): for up to kRingCapacity files, each one's open,
// its first chunk, the read that finds its end and its close, all in one
// submission with the held lines, one file open at a time. None is handed
// over: a file that goes on is closed with the others and read again from
// its start.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "fs.h"
#include "uring-linux.h"
#include "uring-status-linux.h"
#include "uring-submit-linux.h"

namespace hashwick {

class RingBatchRead {
 public:
  // The names to look up first are queried through `status`.
  RingBatchRead(RingSubmitter& ring, RingStatus& status) : ring_(ring), status_(status) {}

  // ringReadBatch for up to kRingCapacity files, in the steps of
  // RingFirstRead::read: the held lines, the look-ups and the files'
  // entries queued, one submission, the lines settled, the outcome.
  void read(std::span<const BatchFile> files, int flags, std::span<BatchChunk> chunks,
            std::span<const char* const> lookUp);

 private:
  // Queues the close of the file before, if one is open, and each file's
  // open, reads and close, all hard-linked in one chain, so that a file
  // that fails does not stop the ones after it and is always closed;
  // gives how many.
  unsigned queueBatch(std::span<const BatchFile> files, int flags);
  // What each file's results make of it, none of which is handed over; as
  // for a file read on its own, anything refused turns the ring off.
  void outcome(bool complete, bool linesWent, std::span<const BatchFile> files,
               std::span<BatchChunk> chunks);

  RingSubmitter& ring_;
  RingStatus& status_;
  std::uint8_t probe_ = 0;  // where the reads that find the end put their byte, if any
  // The results of a batch's file operations: kFileResults a file.
  std::array<long, kRingCapacity * kFileResults> results_{};
};

}  // namespace hashwick
