// SPDX-License-Identifier: MIT
// A file system held in memory, for tests: the walk runs on it in-process
// on every platform, and it fails on demand where a disk will not (a
// listing that breaks off, a read that fails in the middle of a file,
// short reads, a name that is gone by the time it is opened, a file that
// changes while it is read, memory that runs out).
#pragma once

#include <cstddef>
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
  };

  MemoryFileSystem() { entries_[""]; }

  // Adds a directory, or a file (a link, pipe or device when `kind` is
  // Other) with `data` as its content, and any missing parents; gives the
  // entry, for faults to be set on it.
  Entry& addDir(const std::string& path);
  Entry& addFile(const std::string& path, std::string data, FileKind kind = FileKind::Regular);

  // The entry at `path`, which must exist.
  Entry& at(const std::string& path) { return *find(path); }

  Result<FileKind> statFollow(const std::string& path) override;
  Result<FileKind> statNoFollow(const std::string& path, std::string_view shown) override;
  Result<std::vector<DirEntry>> readDirEntries(const std::string& path,
                                               std::string_view shown) override;
  std::string entryPrefix(const std::string& root) override;
  Result<std::unique_ptr<InputFile>> open(const std::string& path, OpenMode mode,
                                          std::string_view shown) override;

 private:
  Entry& add(const std::string& path, FileKind kind);
  Entry* find(const std::string& path);

  // Keyed by the path's elements joined with "/", the top "" included.
  std::map<std::string, Entry> entries_;
};

}  // namespace hashwick
