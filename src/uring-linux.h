// SPDX-License-Identifier: MIT
// The files of a tree through Linux's io_uring: small files cost a trip
// into the kernel for a batch of them rather than five each. One
// submission carries the lines of standard output held back (held-output.h),
// each its own write, and then, linked in order, the close of the file
// before and, for each file of the batch, its open (to a descriptor of the
// ring's own, so none of the process's is taken), the read of its first
// chunk, the read that finds its end and its close, then the next file's
// open. The calls are those of the ordinary path, in the same order, one
// file open at a time; they only go in fewer trips. A file read on its own
// (ringReadFirst) is closed in the next submission instead, so that a file
// that goes on past its first chunk can be handed over, open, to the
// ordinary reads: the kernel installs the ring's descriptor as one of the
// process's (Linux 6.8), and the first chunk is not read twice. A file of
// a batch that goes on is closed with the others and read again from its
// start.
//
// The ring is set up once per run, on first use (so only in directory mode),
// and only where the kernel gives one with every operation needed (the
// ordinary system calls serve wherever it does not: io_uring turned off or
// filtered out, an older kernel, no descriptor free for the ring). Anything
// but the plain outcome (a failed open or read, a short read that may not
// be the end, a file that goes on where the kernel cannot hand it over)
// hands the file back to the ordinary calls, which then read it from its
// start and give the result and the error texts as ever; an operation the
// kernel refuses turns the ring off for the rest of the run.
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

// Regular files read side by side (FileSystem::hashSideBySide): every round
// is one submission, with the held lines of standard output at its head,
// of one hard-linked chain that, for each file the round holds, opens it
// (after a statx of its name in its first round), reads its next chunk
// without waiting for the disk (RWF_NOWAIT), asks for the range ahead to be
// read (a WILLNEED fadvise, every kAdviseRounds rounds: the kernel's
// read-ahead is lost with each close), closes it and, after its last chunk,
// looks its name up again; beside the chain, a statx of each file's name
// in every later round. Each statx is compared with the first round's. The
// chunks are hashed in the lanes of Md5Lanes between rounds, and a file
// that ends frees its lane for the next.

// What the ring made of a file read side by side.
struct RingSideDigest {
  enum class State {
    // To be read the ordinary way: not a regular file longer than a chunk
    // by the first round, or a chunk not (wholly) in the page cache.
    Undecided,
    Done,     // `digest`, of `size` bytes
    Changed,  // another file, or another size or times, between its chunks
    Failed,   // a read that failed with `error` (an errno value)
  };
  State state = State::Undecided;
  Md5Digest digest{};
  std::uint64_t size = 0;
  int error = 0;
};

// Whether this run reads files side by side through the ring: the ring is in
// use and the kernel has every operation it takes.
bool ringReadsSideBySide();

// The most files a round reads.
inline constexpr std::size_t kSideBySideFiles = 32;

// Reads the regular files at `paths` (from the current directory, opened
// with `flags`) side by side and says in `digests` what came of each it
// took; gives how many it took, in order: it stops taking files after one
// that the first round leaves Undecided or that fails. None where the ring
// is not in use.
std::size_t ringHashSideBySide(std::span<const char* const> paths, int flags,
                               std::span<RingSideDigest> digests);

}  // namespace hashwick
