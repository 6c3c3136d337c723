// SPDX-License-Identifier: MIT
// Status queries through the ring (uring-submit-linux.h): paths looked up
// side by side, each by a query of its own, so that on a file system whose
// every request waits on a server they wait together.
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

  // ringStatPaths for up to kRingCapacity paths: a query a path in one
  // submission, then what came of each.
  void statPaths(std::span<const char* const> paths, std::span<PathStatus> statuses);

  // ringLookUp: a query a path, submitted in the background after the
  // queries submitted before have come back.
  void lookUp(std::span<const char* const> paths);

 private:
  RingSubmitter& ring_;
  // The completions of a submission, one a path.
  std::array<long, kRingCapacity> results_{};
  // Where the queries put their answers: statPaths', and lookUp's, which
  // are kept till the next one.
  std::array<struct statx, kRingCapacity> stats_{};
  std::array<struct statx, kRingCapacity> lookedUp_{};
};

}  // namespace hashwick
