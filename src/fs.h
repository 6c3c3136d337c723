// The thin file-system layer: every file-system call the command makes
// goes through here, and every file-system error text is formed here, as
// "<operation> <path>: <system's reason>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

namespace hashwick {

// Regular is a plain file, whose reads end at its end; Other is anything
// else that is not a directory (a link, pipe, socket or device).
enum class FileKind { Directory, Regular, Other };

// File status following symbolic links. Error operation word: "stat".
Result<FileKind> statFollow(const std::string& path);

// File status of the name itself, not following links. Error word: "Lstat".
// `shown` is the path the error text names, where the system reaches the
// entry by another spelling of it (see entryPrefix).
Result<FileKind> statNoFollow(const std::string& path, std::string_view shown);
inline Result<FileKind> statNoFollow(const std::string& path) { return statNoFollow(path, path); }

// An entry of a directory, with what the listing says it is (as a status
// query that does not follow links would), when the file system tells: it
// spares the walk a status query per entry.
struct DirEntry {
  std::string name;
  std::optional<FileKind> kind;
};

// All entries of a directory except "." and "..", in the order the system
// gives them; the directory is closed before this returns.
// Error words: "open" when the directory cannot be opened, "readdir" when
// its names cannot be read. Error texts name `shown`.
Result<std::vector<DirEntry>> readDirEntries(const std::string& path, std::string_view shown);
inline Result<std::vector<DirEntry>> readDirEntries(const std::string& path) {
  return readDirEntries(path, path);
}

// What the walk puts in front of an entry's relative name to reach it
// through the directory `root` as given, ending in a separator. The walk's
// texts name an entry by its clean path, but the system must resolve the
// root as spelled: with a symbolic link before a "..", the clean path
// leads to another directory. On Windows it is the "\\?\" form of the
// root's full path, in which the system takes each listed name as it is.
std::string entryPrefix(const std::string& root);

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
  // Error texts, of the open and of later reads, name `shown`.
  static Result<InputFile> open(const std::string& path, OpenMode mode, std::string_view shown);
  static Result<InputFile> open(const std::string& path, OpenMode mode) {
    return open(path, mode, path);
  }
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  ~InputFile();

  // Reads up to `size` bytes; 0 means the end of the file. Error word: "read".
  Result<std::size_t> read(void* buffer, std::size_t size);

 private:
  InputFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_;
  std::string path_;
};

}  // namespace hashwick
