// SPDX-License-Identifier: MIT
// Small files through Linux's io_uring: a trip into the kernel for a batch
// of them rather than several each. Each submission carries the lines of
// standard output held back (held-output.h) at its head. The calls are
// those of the ordinary path, one file open at a time; they only go in
// fewer trips.
//
// The ring is set up once per run, on first use, and only where the kernel
// gives one with every operation needed (the ordinary system calls serve
// wherever it does not: io_uring turned off or filtered out, an older
// kernel, no descriptor free for the ring). Anything but the plain outcome
// (a failed open or read, a short read that may not be the end, a file that
// goes on where the kernel cannot hand it over) hands the file back to the
// ordinary calls, which then read it from its start and give the result and
// the error texts as ever; an operation the kernel refuses turns the ring
// off for the rest of the run.
//
// The ring and its submissions are RingSubmitter's (uring-submit-linux.h);
// a file read on its own is RingFirstRead's, a batch RingBatchRead's and
// the status queries RingStatus's, each in its own file beside it, whose
// header says what its submissions hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "fs.h"
#include "md5.h"

namespace hashwick {

// What the ring made of a file read on its own: what it makes of a file of
// a batch (BatchChunk, fs.h), where Long is a file handed over, open as
// `fd`, to be read on after its first chunk and the byte `next`.
struct RingFirstChunk {
  BatchChunk chunk;
  int fd = -1;
  std::uint8_t next = 0;
};

// Reads the regular file at `path` (resolved from the current directory,
// opened with `flags`) into `buffer`, in one submission with the held lines
// of standard output: whole if it fits, or its first full chunk, with the
// file handed over as a descriptor to read on from (kernels that can give
// one, Linux 6.8). Undecided if it must be read the ordinary way instead
// (the held lines went out all the same).
RingFirstChunk ringReadFirst(const char* path, int flags, std::span<std::uint8_t> buffer);

// The ring's capacity: the most files ringReadBatch reads in one
// submission.
inline constexpr std::size_t kRingCapacity = 16;

// Reads the first chunks of up to kRingCapacity regular files of the
// current directory (opened with `flags`) in order, one file open at a
// time, in one submission, with the held lines of standard output at its
// head; each file is closed in the same submission. Says in `chunks` what
// came of each: Whole, Long, or Undecided (to be read the ordinary way;
// every file is where the ring is not in use, or where more files are
// given than one submission takes). The names `lookUp` (kRingCapacity at
// most) are looked up side by side first, each by a status query of its own
// outside the chain, for a file system whose every request waits on a
// server: opens then find them looked up.
void ringReadBatch(std::span<const BatchFile> files, int flags, std::span<BatchChunk> chunks,
                   std::span<const char* const> lookUp = {});

// Queries the status of up to kRingCapacity paths (resolved from the
// current directory, following links) side by side, in one submission with
// the held lines of standard output at its head, and says in `statuses`
// what came of each: Undecided where the kernel would not (or the ring is
// not in use), to be asked the ordinary way.
void ringStatPaths(std::span<const char* const> paths, std::span<PathStatus> statuses);

// Whether this run reads files through the ring (setting it up if it was
// not yet tried).
bool ringInUse();

// Writes the held lines of standard output and closes the file the ring
// holds open, if any, in one submission: for reads of the plain calls that
// may take long, with no other file open.
void ringRelease();

}  // namespace hashwick
