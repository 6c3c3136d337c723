// SPDX-License-Identifier: MIT
#include "uring-linux.h"

#include "uring-status-linux.h"
#include "uring-submit-linux.h"

namespace hashwick {

namespace {

// Passes status queries to one shared ring, built on first use; `ring` is declared before
// `status`, which keeps a reference to it.
struct Rings {
  RingSubmitter ring;
  RingStatus status{ring};

  // Setup is tried once, but on() is asked at each call, so a ring turned off later also gives
  // null.
  static Rings* get() {
    static Rings rings;
    return rings.ring.on() ? &rings : nullptr;
  }
};

}  // namespace

// Statuses are reset first, so 17 paths, one over capacity, leave each as default-made.
void ringStatPaths(std::span<const char* const> paths, std::span<PathStatus> statuses) {
  for (PathStatus& status : statuses) status = {};
  Rings* rings = Rings::get();
  if (rings == nullptr || paths.size() > kRingCapacity) return;
  rings->status.statPaths(paths, statuses);
}

void ringLookUp(std::span<const char* const> paths) {
  Rings* rings = Rings::get();
  if (rings == nullptr || paths.size() > kRingCapacity) return;
  rings->status.lookUp(paths);
}

void ringSettle() {
  if (Rings* rings = Rings::get()) rings->ring.settle();
}

bool ringInUse() { return Rings::get() != nullptr; }

}  // namespace hashwick
