// SPDX-License-Identifier: MIT
// Linux's io_uring, for status queries that wait on a server: on a file
// system that answers over a network or through FUSE, paths are looked up
// side by side, in the ring's workers, rather than one after another. No
// file is opened or read through it.
//
// The ring is set up once per run, on first use, and only where the kernel
// gives one with every operation needed (the ordinary system calls serve
// wherever it does not: io_uring turned off or filtered out, an older
// kernel, no descriptor free for the ring); a submission the kernel cuts
// short turns the ring off for the rest of the run, and a query it refuses
// is asked the ordinary way. The ring and its submissions
// are RingSubmitter's (uring-submit-linux.h), the queries RingStatus's
// (uring-status-linux.h).
#pragma once

#include <cstddef>
#include <span>

#include "fs.h"

namespace hashwick {

// The ring's capacity: the most paths ringStatPaths queries in one
// submission.
inline constexpr std::size_t kRingCapacity = 16;

// Queries the status of up to kRingCapacity paths (resolved from the
// current directory, following links) side by side, in one submission, and
// says in `statuses` what came of each: Undecided where the kernel would
// not (or the ring is not in use), to be asked the ordinary way.
void ringStatPaths(std::span<const char* const> paths, std::span<PathStatus> statuses);

// Looks up up to kRingCapacity paths (resolved from the current directory)
// side by side in the background, so that the opens that come next find
// them looked up; what it finds is dropped. Before the current directory
// changes, ringSettle.
void ringLookUp(std::span<const char* const> paths);

// Waits for the look-ups in the background to come back.
void ringSettle();

// Whether this run has the ring (setting it up if it was not yet tried).
bool ringInUse();

}  // namespace hashwick
