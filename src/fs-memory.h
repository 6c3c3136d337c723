// SPDX-License-Identifier: MIT
// A file system held in memory, for tests: the walk runs on it in-process
// on every platform, and it fails on demand where a disk will not (a
// listing that breaks off, a read that fails in the middle of a file,
// short reads, a name that is gone by the time it is opened, a file that
// changes while it is read, memory that runs out), and changes its tree at
// a chosen moment of a walk (a directory swapped for a link, moved away, or
// turned into a file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fs.h"

namespace hashwick {

class MemoryFileSystem final : public FileSystem {
 public:
  // One file or directory, with the faults it shows. Error texts are
  // "<operation> <path>: <reason>", as the system file systems form them.
  struct Entry {
    FileKind kind = FileKind::Directory;
    std::string data;                // what a file reads as
    std::vector<std::string> names;  // a directory's entries, in creation order
    // Whether a listing of the parent tells this entry's kind; if not, the
    // walk has to ask for it.
    bool typed = true;
    std::optional<std::string> openFailure;  // reason open fails, if it does
    std::optional<std::string> listFailure;  // reason a listing fails, if it does
    std::optional<std::string> readFailure;  // reason a read at readFailureAt fails
    std::size_t readFailureAt = 0;
    std::size_t readLimit = std::numeric_limits<std::size_t>::max();  // bytes per read at most
    bool vanishesWhenListed = false;  // removed right after its parent is listed
    bool changesWhileRead = false;    // a watched read finds it changed at its end
    bool outOfMemory = false;         // opening it throws std::bad_alloc
    std::uint64_t id = 0;             // its inode number: kept when it is moved
  };

  MemoryFileSystem() { entries_[""]; }

  // Adds a directory, or a file (a link, pipe or device when `kind` is
  // Other) with `data` as its content, and any missing parents; gives the
  // entry, for faults to be set on it.
  Entry& addDir(const std::string& path);
  Entry& addFile(const std::string& path, std::string data, FileKind kind = FileKind::Regular);

  // The entry at `path`, which must exist.
  Entry& at(const std::string& path) { return *find(path); }

  // Changes to the tree, as another process would make them. Paths here
  // are from the top, whatever the current directory. A directory moved or
  // removed takes its contents along; the current directory moves with it.
  void move(const std::string& from, const std::string& to);
  void remove(const std::string& path);

  // Runs `change` once, just before the first call that reaches `path`
  // (from the top): to change the tree at a chosen moment of a walk.
  void beforeReaching(const std::string& path, std::function<void()> change);

  // Every call so far that took a path, as "<call> <path as given>",
  // oldest first: what the walk asked for, and in what order.
  const std::vector<std::string>& calls() const { return calls_; }

  Result<FileKind> statFollow(const std::string& path) override;
  Result<FileKind> statNoFollow(const std::string& path, std::string_view shown) override;
  PathStatus statPath(const char* path) override;
  Result<DirContents> enterDir(const std::string& path, std::string_view shown,
                               std::uint64_t marked) override;
  Result<DirId> currentDir(std::string_view shown) override;
  void endWalk() override;
  Result<std::unique_ptr<InputFile>> open(const std::string& path, OpenMode mode,
                                          std::string_view shown) override;
  // Decides what a batch submission would, in order: each file opened
  // and read once for its buffer and, where that is not full, once more
  // to find its end (a full one is Long, as readFirstChunk reads on).
  std::size_t batchFiles() override { return 64; }
  void readFirstChunks(std::span<const BatchFile> files, OpenMode mode,
                       std::span<BatchChunk> chunks) override;

  // Whether files are read side by side; off unless a test turns it on.
  bool sideBySide = false;
  bool readsSideBySide(const char*) override { return sideBySide; }
  // Decides what rounds of reads would, file by file in order: a regular
  // file longer than a chunk that reads in full is done, or fails with
  // the error of a read past its first chunk or as changed, and is taken;
  // anything else (not there, not a regular file of that size, an open
  // or a first chunk that fails, short reads) is left undecided, and is
  // the last taken; one that is done or fails is the last only where
  // `settled` wants no more.
  std::size_t hashSideBySide(std::span<const SideBySideFile> files,
                             std::span<SideBySideDigest> digests,
                             const SideBySideSettled& settled) override;

 private:
  Result<void> climb(const std::string& up) override;
  Entry& add(const std::string& path, FileKind kind);
  Entry* find(const std::string& path);
  // The key of `path` taken from the current directory, after any change
  // waiting for it; records the call. Null if the current directory is gone.
  std::optional<std::string> reach(std::string_view call, const std::string& path);

  // Keyed by the path's elements joined with "/", the top "" included.
  std::map<std::string, Entry> entries_;
  std::uint64_t nextId_ = 1;
  // The current directory's key; none once it is removed.
  std::optional<std::string> current_ = "";
  std::vector<std::pair<std::string, std::function<void()>>> changes_;
  std::vector<std::string> calls_;
};

}  // namespace hashwick
