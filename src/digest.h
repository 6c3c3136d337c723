// SPDX-License-Identifier: MIT
// Digests of operands and files, as digest text.
#pragma once

#include <string>

#include "fs.h"
#include "result.h"

namespace hashwick {

class Md5;

// Size of the one read buffer that serves every file.
inline constexpr std::size_t kChunkSize = 32768;

// The file-or-text rule: an operand naming an existing file that is not a
// directory is digested by content, anything else by its own text. Memory
// that runs out is the error outOfMemory(), not an exception.
Result<std::string> hashArg(FileSystem& fs, const std::string& operand);

// Streams a file through MD5 in chunks of at most kChunkSize bytes,
// watched (InputFile::watch) from its open to its end.
Result<std::string> hashFile(FileSystem& fs, const std::string& path,
                             OpenMode mode = OpenMode::Blocking);

// Reads an open file on to its end in chunks of at most kChunkSize bytes,
// feeding each to `state`. `watchIfLong`: watches the file from the end of
// its first chunk if that fills the buffer, so that a file read in one
// chunk costs no status query.
Result<void> feedFile(InputFile& file, Md5& state, bool watchIfLong = false);

}  // namespace hashwick
