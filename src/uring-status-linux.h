// SPDX-License-Identifier: MIT
// Status queries through the ring (uring-submit-linux.h): paths looked up
// side by side, each by a query of its own outside any chain, so that on a
// file system whose every request waits on a server they wait together.
#pragma once

#include <sys/stat.h>

#include <array>
#include <span>

#include "fs.h"
#include "uring-linux.h"
#include "uring-submit-linux.h"

namespace hashwick {

class RingStatus {
 public:
  explicit RingStatus(RingSubmitter& ring) : ring_(ring) {}

  // ringStatPaths for up to kRingCapacity paths: the held lines and a query
  // a path in one submission, then what came of each.
  void statPaths(std::span<const char* const> paths, std::span<PathStatus> statuses);

  // Queues a status query of each of up to kRingCapacity paths, not
  // linked, its answer kept here (one entry a path); gives how many. Its
  // completion is tagged kStat with the path's place.
  unsigned queue(std::span<const char* const> paths);

 private:
  RingSubmitter& ring_;
  // The completions of a submission, kFileResults a path.
  std::array<long, kRingCapacity * kFileResults> results_{};
  // Where the queries put their answers.
  std::array<struct statx, kRingCapacity> stats_{};
};

}  // namespace hashwick
