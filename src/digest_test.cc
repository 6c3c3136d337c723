// SPDX-License-Identifier: MIT
// Operand digests on the in-memory file system, which fails on demand where
// a disk will not: reads that fail part-way or come back short, a file
// that is gone between its status query and its open or changes while it
// is read, and memory that runs out. (The forms a disk
// gives on demand, such as directories, missing names and empty files, are
// checked against the built command in tests/e2e_test.cc.)
#include "digest.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <string>

#include "fs-memory.h"
#include "md5.h"

namespace hashwick {
namespace {

constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

// The operand as a user might spell it: the error texts must name it so,
// not cleaned up.
constexpr const char* kOperand = "d//f";

struct Case {
  const char* what;
  std::size_t size;
  std::size_t readLimit = kAll;  // bytes a read gives at most
  std::optional<std::size_t> failAt = std::nullopt;
  const char* openFailure = nullptr;
  // The error hashArg gives, or "" for the digest of the whole content.
  std::string error = "";
  bool changes = false;      // found changed at the end of a watched read
  bool outOfMemory = false;  // opening it runs out of memory
};

const std::string kReadError = std::string("read ") + kOperand + ": Input/output error";

// Files that are read span several chunks, so chunk bookkeeping and the
// state carried between chunks show in the digest.
const Case kCases[] = {
    {"two whole chunks, a byte a read", 2 * kChunkSize, 1},
    {"reads of 7 bytes", 100000, 7},
    {"reads one short of a chunk", 100000, kChunkSize - 1},
    {"first read fails", 100000, kAll, 0, nullptr, kReadError},
    {"read fails in the first chunk", 100000, kAll, 1000, nullptr, kReadError},
    {"read fails on a chunk's edge", 100000, kAll, kChunkSize, nullptr, kReadError},
    {"read fails in the second chunk", 100000, kAll, 40000, nullptr, kReadError},
    {"read fails at the end", 100000, kAll, 100000, nullptr, kReadError},
    {"read fails after short reads", 100000, 1000, 5000, nullptr, kReadError},
    {"empty file whose read fails", 0, kAll, 0, nullptr, kReadError},
    {"gone before the open", 100, kAll, std::nullopt, "No such file or directory",
     std::string("open ") + kOperand + ": No such file or directory"},
    // An operand's file is watched from its open, whatever its size.
    {.what = "changes while read, one chunk",
     .size = 100,
     .error = std::string("read ") + kOperand + ": file changed as it was read",
     .changes = true},
    {.what = "changes while read, many chunks",
     .size = 100000,
     .error = std::string("read ") + kOperand + ": file changed as it was read",
     .changes = true},
    {.what = "memory runs out", .size = 100, .error = "out of memory", .outOfMemory = true},
};

TEST(Digest, OperandNamingAFile) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string data(c.size, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 7);
    MemoryFileSystem fs;
    MemoryFileSystem::Entry& e = fs.addFile(kOperand, data);
    e.readLimit = c.readLimit;
    if (c.failAt) {
      e.readFailure = "Input/output error";
      e.readFailureAt = *c.failAt;
    }
    if (c.openFailure) e.openFailure = c.openFailure;
    e.changesWhileRead = c.changes;
    e.outOfMemory = c.outOfMemory;
    const Result<std::string> got = hashArg(fs, kOperand);
    EXPECT_EQ(got ? *got : "error: " + got.error().text,
              c.error.empty() ? digestText(md5(data)) : "error: " + c.error);
    // The front end tells running out of memory by the kind, not the text.
    if (!got) {
      EXPECT_EQ(got.error().kind, c.outOfMemory ? ErrorKind::OutOfMemory : ErrorKind::Failed);
    }
  }
}

}  // namespace
}  // namespace hashwick
