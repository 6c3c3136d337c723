// SPDX-License-Identifier: MIT
// The system's file system on POSIX, on the real disk: a regular file's
// first chunk, and files read side by side. The suite's second pass
// (HASHWICK_E2E_NO_RING) refuses io_uring to this process, and the plain
// system calls must give the same.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "digest.h"
#include "fs.h"
#include "md5.h"

#ifdef __linux__
#include "refuse-ring.h"
#endif

namespace hashwick {
namespace {

#ifdef __linux__
[[maybe_unused]] const bool kRingRefused =
    e2e::ringRefused() && (e2e::refuseRing() || (std::abort(), true));
#endif

namespace stdfs = std::filesystem;

struct Chunk {
  std::string text;    // what was read, or the error's text
  std::string rest{};  // what the file handed back open reads on to its end
  bool operator==(const Chunk&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Chunk& c) {
  return os << c.text.size() << " bytes, then " << c.rest.size() << ": " << c.text.substr(0, 80);
}

Chunk firstChunk(const std::string& path, OpenMode mode = OpenMode::NoWait) {
  std::vector<std::uint8_t> buffer(32768);
  auto first = systemFileSystem().readFirstChunk(path, mode, path, buffer);
  if (!first) return {first.error().text};
  if (!first->size) return {first->size.error().text};
  Chunk chunk{
      std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*first->size))};
  // The rest in reads of every size, down to one byte.
  for (std::size_t size = 1; first->rest != nullptr; size = size % 5000 + 1) {
    auto n = first->rest->read(buffer.data(), size);
    if (!n) return {n.error().text};
    if (*n == 0) break;
    chunk.rest.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  return chunk;
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(SystemFileSystem, FirstChunkOfRegularFiles) {
  const stdfs::path dir =
      stdfs::temp_directory_path() / ("hashwick-fs-" + std::to_string(::getpid()));
  stdfs::create_directory(dir);
  std::string full(32768, 'f'), longer;
  for (int i = 0; i < 80000; ++i) longer += static_cast<char>('a' + i % 23);
  full[32767] = 'F';  // the last byte of the chunk, not the first of the rest
  const struct {
    std::string name, data;
    Chunk expected;
  } files[] = {
      {"empty", "", {""}},
      {"small", "a\n", {"a\n"}},
      {"full", full, {full}},  // may come back open, for a read that finds the end
      {"one more", full + "m", {full, "m"}},
      {"longer", longer, {longer.substr(0, 32768), longer.substr(32768)}},
  };
  for (const auto& [name, data, expected] : files)
    std::ofstream(dir / name, std::ios::binary) << data;
  for (const auto& [name, data, expected] : files)
    EXPECT_EQ(firstChunk(dir / name), expected) << name;
  // The texts of a failed open and of a failed read.
  const std::string missing = dir / "missing", sub = dir / "sub";
  stdfs::create_directory(sub);
  EXPECT_EQ(firstChunk(missing), Chunk{"open " + missing + ": No such file or directory"});
  EXPECT_EQ(firstChunk(sub), Chunk{"read " + sub + ": Is a directory"});
  stdfs::remove_all(dir);
}

// Files longer than a chunk digested side by side (hashLongFiles, for
// operands), more than a round takes, of sizes around the chunks' and the
// blocks' ends, among them operands that are not: a small file, read on its
// own, and a name that is missing and a directory, each digested by its
// text, as hashArg digests them.
TEST(SystemFileSystem, LongFilesSideBySide) {
  const stdfs::path dir =
      stdfs::temp_directory_path() / ("hashwick-long-" + std::to_string(::getpid()));
  stdfs::create_directory(dir);
  stdfs::create_directory(dir / "sub");
  const std::size_t sizes[] = {32769, 65536, 65537, 32768 * 3 + 63, 32768 * 5 + 64, 100000};
  std::vector<std::string> paths, shown, expected;
  for (int i = 0; i < 70; ++i) {
    std::string name = std::to_string(i);
    name.insert(0, 1, 'f');
    std::string data;
    for (std::size_t n = 0; n < sizes[i % std::size(sizes)]; ++n)
      data += static_cast<char>('a' + (n * 7 + static_cast<std::size_t>(i)) % 26);
    if (i == 9) data = "small\n";
    std::ofstream(dir / name, std::ios::binary) << data;
    paths.push_back(dir / name);
    shown.push_back("shown/" + name);
    expected.push_back(digestText(md5(data)));
  }
  for (const auto& [at, name] : {std::pair{20, "missing"}, std::pair{45, "sub"}}) {
    paths.insert(paths.begin() + at, dir / name);
    shown.insert(shown.begin() + at, std::string("shown/") + name);
    expected.insert(expected.begin() + at, digestText(md5(paths[at])));
  }
  std::vector<SideBySideFile> files;
  for (std::size_t i = 0; i < paths.size(); ++i) files.push_back({paths[i].c_str(), shown[i]});
  std::vector<Result<Md5Digest>> got(files.size());
  hashLongFiles(systemFileSystem(), files, got, [](std::size_t) { return true; });
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i] ? digestText(*got[i]) : got[i].error().text, expected[i]) << shown[i];
  stdfs::remove_all(dir);
}

// Files in /proc read short, a page or so at a time, long before their end:
// a short read is not the end of the file.
TEST(SystemFileSystem, FirstChunkOfAFileThatReadsShort) {
  const std::string path = "/proc/crypto";  // some 8 KiB, in two reads or more
  if (!stdfs::exists(path)) GTEST_SKIP() << path << " is missing";
  const std::string expected = contents(path);
  ASSERT_GT(expected.size(), 4096u);
  ASSERT_LT(expected.size(), 32768u);
  EXPECT_EQ(firstChunk(path), (Chunk{expected}));
}

// A directory whose names take the system several reads (names of 255
// bytes, of every byte but '/'), read whole: every name once, with its
// kind where the listing tells it, and the one entry of the inode number
// asked for marked.
TEST(SystemFileSystem, DirectoryOfManyLongNames) {
  const stdfs::path dir =
      stdfs::temp_directory_path() / ("hashwick-fs-names-" + std::to_string(::getpid()));
  stdfs::create_directories(dir);
  std::map<std::string, FileKind> made;
  for (int i = 0; i < 3000; ++i) {
    const int b = 1 + i % 254;
    std::string name = std::to_string(i) + "-";
    name.resize(255, static_cast<char>(b < '/' ? b : b + 1));
    const FileKind kind = i % 100 == 1 ? FileKind::Directory : FileKind::Regular;
    if (kind == FileKind::Directory)
      stdfs::create_directory(dir / name);
    else
      std::ofstream(dir / name, std::ios::binary) << i;
    made[name] = kind;
  }
  const std::string mark = std::string("7-").append(253, '\x08');
  struct stat st;
  ASSERT_EQ(::stat((dir / mark).c_str(), &st), 0);

  FileSystem& fs = systemFileSystem();
  auto entered = fs.enterDir(dir, dir.string(), st.st_ino);
  fs.endWalk();
  ASSERT_TRUE(entered);
  EXPECT_EQ(entered->state, DirContents::State::Entered);
  const DirEntries& entries = entered->entries;
  std::map<std::string, FileKind> read;
  int marked = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string name(entries.name(i));
    if (const std::optional<FileKind> kind = entries.kind(i)) {
      EXPECT_EQ(*kind, made[name]) << i;
    }
    read[name] = made[name];
    marked += entries.marked(i);
    if (entries.marked(i)) {
      EXPECT_EQ(name, mark);
    }
  }
  EXPECT_EQ(entries.size(), made.size());
  EXPECT_TRUE(read == made);
  EXPECT_EQ(marked, 1);
  stdfs::remove_all(dir);
}

#ifdef __linux__
// A walk opens a directory's files by name after entering it: each read
// reaches the file of that name in the directory entered, in /proc too;
// the directory left holds a file of the same name, which must not be read.
TEST(SystemFileSystem, FirstChunkByNameInTheDirectoryEntered) {
  const stdfs::path dir =
      stdfs::temp_directory_path() / ("hashwick-fs-cwd-" + std::to_string(::getpid()));
  stdfs::create_directories(dir / "sub");
  std::ofstream(dir / "comm", std::ios::binary) << "the wrong file\n";
  std::ofstream(dir / "sub" / "f", std::ios::binary) << "in sub\n";
  const stdfs::path proc = "/proc/" + std::to_string(::getpid());
  const std::string comm = contents(proc / "comm");
  FileSystem& fs = systemFileSystem();
  const struct {
    stdfs::path where;
    std::string name;
    Chunk expected;
  } cases[] = {
      {dir, "comm", {"the wrong file\n"}},
      {dir / "sub", "f", {"in sub\n"}},
      {proc, "comm", {comm}},
      {dir / "sub", "f", {"in sub\n"}},
  };
  for (const auto& [where, name, expected] : cases) {
    SCOPED_TRACE(where);
    auto entered = fs.enterDir(where, where.string(), 0);
    ASSERT_TRUE(entered);
    ASSERT_EQ(entered->state, DirContents::State::Entered);
    EXPECT_EQ(firstChunk(name, OpenMode::RegularFile), expected);
    fs.endWalk();
  }
  stdfs::remove_all(dir);
}
#endif

}  // namespace
}  // namespace hashwick
