// SPDX-License-Identifier: MIT
#include "uring-linux.h"

#include "uring-batch-read-linux.h"
#include "uring-first-read-linux.h"
#include "uring-status-linux.h"
#include "uring-submit-linux.h"

namespace hashwick {

namespace {

// The run's ring and the reads and queries made through it, set up on
// first use; null wherever the ring cannot be had or was given up.
struct Rings {
  RingSubmitter ring;
  RingStatus status{ring};
  RingFirstRead firstRead{ring};
  RingBatchRead batchRead{ring, status};

  static Rings* get() {
    static Rings rings;
    return rings.ring.on() ? &rings : nullptr;
  }
};

}  // namespace

void ringStatPaths(std::span<const char* const> paths, std::span<PathStatus> statuses) {
  for (PathStatus& status : statuses) status = {};
  Rings* rings = Rings::get();
  if (rings == nullptr || paths.size() > kRingCapacity) return;
  rings->status.statPaths(paths, statuses);
}

bool ringInUse() { return Rings::get() != nullptr; }

void ringRelease() {
  if (Rings* rings = Rings::get()) rings->ring.release();
}

RingFirstChunk ringReadFirst(const char* path, int flags, std::span<std::uint8_t> buffer) {
  Rings* rings = Rings::get();
  if (rings == nullptr) return {};
  return rings->firstRead.read(path, flags, buffer);
}

void ringReadBatch(std::span<const BatchFile> files, int flags, std::span<BatchChunk> chunks,
                   std::span<const char* const> lookUp) {
  for (BatchChunk& chunk : chunks) chunk = {};
  Rings* rings = Rings::get();
  if (rings == nullptr || files.size() > kRingCapacity || lookUp.size() > kRingCapacity) return;
  rings->batchRead.read(files, flags, chunks, lookUp);
}

}  // namespace hashwick
