// SPDX-License-Identifier: MIT
// The file-system seam: the walk and the digest routines reach the disk
// only through the small FileSystem interface below. The system's own file
// system implements it once per platform (fs-posix.cc, fs-win32.cc), and
// every file-system error text is formed there, as
// "<operation> <path>: <system's reason>"; an in-memory tree implements it
// for tests (fs-memory.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace hashwick {

// Regular is a plain file, whose reads end at its end; Other is anything
// else that is not a directory (a link, pipe, socket or device).
enum class FileKind { Directory, Regular, Other };

// An entry of a directory, with what the listing says it is (as a status
// query that does not follow links would), when the file system tells: it
// spares the walk a status query per entry.
struct DirEntry {
  std::string name;
  std::optional<FileKind> kind;
};

enum class OpenMode {
  // Opens as any command-line tool does: a FIFO waits for its writer.
  Blocking,
  // Never waits in open: a FIFO without a writer reads as empty. Reads
  // still wait for data once a writer is there.
  NoWait,
};

// A file open for sequential reading; closed when the object goes away.
class InputFile {
 public:
  virtual ~InputFile() = default;

  // Reads up to `size` bytes; 0 means the end of the file. Error word:
  // "read", naming the path the file was opened as.
  virtual Result<std::size_t> read(void* buffer, std::size_t size) = 0;
};

// A regular file's first chunk, as readFirstChunk gives it.
struct FirstChunk {
  // How many bytes of the buffer were filled, or why a read failed.
  Result<std::size_t> size;
  // The file, open for reading on after those bytes; null when its end was
  // read (or a read failed). A file that fills the buffer exactly may come
  // back open, its next read finding the end.
  std::unique_ptr<InputFile> rest;
};

// Every file-system call the command makes. The walk makes one open, a few
// reads and a close per file and one listing per directory, so a virtual
// call per system call costs nothing measurable.
//
// Where a call takes `shown`, its error texts name `shown` rather than
// `path`: the system may reach an entry by another spelling of its path
// (see entryPrefix) than the one the command shows.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // File status following symbolic links. Error operation word: "stat".
  virtual Result<FileKind> statFollow(const std::string& path) = 0;

  // File status of the name itself, not following links. Error word: "Lstat".
  virtual Result<FileKind> statNoFollow(const std::string& path, std::string_view shown) = 0;

  // All entries of a directory except "." and "..", in the order the
  // system gives them; the directory is closed before this returns.
  // Error words: "open" when the directory cannot be opened, "readdir" when
  // its names cannot be read.
  virtual Result<std::vector<DirEntry>> readDirEntries(const std::string& path,
                                                       std::string_view shown) = 0;

  // What the walk puts in front of an entry's relative name to reach it
  // through the directory `root` as given, ending in a separator. The
  // walk's texts name an entry by its clean path, but the system must
  // resolve the root as spelled: with a symbolic link before a "..", the
  // clean path leads to another directory. On Windows it is the "\\?\"
  // form of the root's full path, in which the system takes each listed
  // name as it is.
  virtual std::string entryPrefix(const std::string& root) = 0;

  // Opens a file for reading. Error word: "open".
  virtual Result<std::unique_ptr<InputFile>> open(const std::string& path, OpenMode mode,
                                                  std::string_view shown) = 0;

  // Opens a regular file and fills `buffer` from its start, reading on
  // until the buffer is full or the file ends, whichever comes first; a
  // short read is not taken for the end. The error is open's; a failed read
  // comes back in the chunk, with open's and read's texts. This
  // implementation is open and read; Linux makes it one batch of system
  // calls where it can.
  virtual Result<FirstChunk> readFirstChunk(const std::string& path, OpenMode mode,
                                            std::string_view shown, std::span<std::uint8_t> buffer);
};

// The file system of the machine the command runs on; its members are
// defined once per platform, in fs-posix.cc and fs-win32.cc.
class SystemFileSystem final : public FileSystem {
 public:
  Result<FileKind> statFollow(const std::string& path) override;
  Result<FileKind> statNoFollow(const std::string& path, std::string_view shown) override;
  Result<std::vector<DirEntry>> readDirEntries(const std::string& path,
                                               std::string_view shown) override;
  std::string entryPrefix(const std::string& root) override;
  Result<std::unique_ptr<InputFile>> open(const std::string& path, OpenMode mode,
                                          std::string_view shown) override;
#if HASHWICK_URING
  Result<FirstChunk> readFirstChunk(const std::string& path, OpenMode mode, std::string_view shown,
                                    std::span<std::uint8_t> buffer) override;
#endif
};

inline FileSystem& systemFileSystem() {
  static SystemFileSystem fs;
  return fs;
}

}  // namespace hashwick
