// SPDX-License-Identifier: MIT
// The files of a tree through Linux's io_uring: a small file costs one trip
// into the kernel rather than five. One submission carries the lines of
// standard output held back (console.h), each its own write, and then, linked
// in order, the file's open (to a descriptor of the ring's own, so none of
// the process's is taken), the read of its first chunk, the read that finds
// its end, and its close. The calls are those of the ordinary path, in the
// same order, one file open at a time; they only go in fewer trips.
//
// The ring is set up once per run, on first use (so only in directory mode),
// and only where the kernel gives one with every operation needed (the
// ordinary system calls serve wherever it does not: io_uring turned off or
// filtered out, an older kernel, no descriptor free for the ring). Anything
// but the plain outcome (a failed open or read, a file larger than the
// buffer, a short read that may not be the end) hands the file back to the
// ordinary calls, which then give the result and the error texts as ever;
// an operation the kernel refuses turns the ring off for the rest of the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace hashwick {

// Reads the regular file at `path` (resolved from the current directory,
// opened with `flags`) whole into `buffer`, in one submission with the held
// lines of standard output. Gives its size if it was read to its end;
// nothing if it must be read the ordinary way instead (the held lines went
// out all the same).
std::optional<std::size_t> ringReadWhole(const char* path, int flags,
                                         std::span<std::uint8_t> buffer);

}  // namespace hashwick
