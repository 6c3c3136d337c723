// SPDX-License-Identifier: MIT
// Digests of operands and files, as digest text, and the way each kind of
// file is read for its digest.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "fs.h"
#include "md5.h"
#include "output.h"
#include "result.h"

namespace hashwick {

// The most read from a file at a time, and the size of each buffer a file
// is read into.
inline constexpr std::size_t kChunkSize = 32768;

// The file-or-text rule: an operand naming an existing file that is not a
// directory is digested by content, anything else by its own text. Memory
// that runs out is the error outOfMemory(), not an exception.
Result<std::string> hashArg(FileSystem& fs, const std::string& operand);

// How many operands (hashArgs), or files of a directory, are taken in one
// batch at the most, as the build sets it (HASHWICK_BATCH_FILES); 1 takes
// each on its own. Each costs
// a chunk buffer.
extern const std::size_t kBatchFiles;

// What hashArgs hands over for each operand, in order: its index and what
// hashArg would give for it.
using ArgDigest = std::function<void(std::size_t index, const Result<std::string>& digest)>;

// hashArg for each operand, in order, consecutive operands in batches
// (ArgBatches says what waits for what, and for how long). An operand whose
// read may wait (not a regular file), or that is the file the lines go to
// (`out.file()`), goes through hashArg in its place once every line before
// it is out. Memory that runs out fails the operand at hand (outOfMemory()).
void hashArgs(FileSystem& fs, Output& out, std::span<const std::string> operands,
              const ArgDigest& done);

// Streams a file through MD5 in chunks of at most kChunkSize bytes,
// watched (InputFile::watch) from its open to its end. Its error texts name
// `shown`, or `path` if that is empty.
Result<std::string> hashFile(FileSystem& fs, const std::string& path,
                             OpenMode mode = OpenMode::Blocking, std::string_view shown = {});

// Digests of operands that named regular files whose status gave a size
// over one chunk, each reached by `path` and named by `shown` in its error texts, put
// in `digests` in the order given: read side by side where the file system
// can (FileSystem::readsSideBySide, asked of each file; hashSideBySide);
// any file that leaves undecided, or that it cannot take, is read as
// hashArg reads the operand `path`. `settled` is told each file's place as
// soon as its digest is in. Memory that runs out fails no more than the
// file at hand.
void hashLongFiles(FileSystem& fs, std::span<const SideBySideFile> files,
                   std::span<Result<Md5Digest>> digests, const SideBySideSettled& settled);

// The files of a tree. A regular file's first chunk is read whole
// (FileSystem::readFirstChunk; on POSIX a file that ends within it costs
// one status query of its descriptor and no second read, the plain form
// reads once more to find its end), and the digest of a file that ends
// within it is left to whoever holds the chunk (the listing hashes such
// files side by side, in its lanes). A longer one is streamed: begun from its first
// chunk, watched from there, so that a change by its end is an error, then
// read on to its end. Anything else (a link's target, a pipe, a device) is
// streamed from its start, watched from the end of its first chunk if it
// fills it.

// Begins the digest of a regular file whose first chunk `first` did not
// hold its end; `rest` is the file open after it. Error word: "read".
Result<Md5> beginLongFile(InputFile& rest, std::span<const std::uint8_t> first);

// Reads `file` on to its end into `state` and finishes the digest.
Result<Md5Digest> finishStream(InputFile& file, Md5& state);

// Digests a file that is not a regular file, from its start.
Result<Md5Digest> hashStream(InputFile& file);

}  // namespace hashwick
