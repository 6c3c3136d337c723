// SPDX-License-Identifier: MIT
// The file-system seam: the walk and the digest routines reach the disk
// only through the small FileSystem interface below. The system's own file
// system implements it once per platform (SystemFileSystem), and forms the
// file-system error texts, "<operation> <path>: <system's reason>"; an
// in-memory tree implements it for tests (fs-memory.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "md5.h"
#include "path.h"
#include "result.h"

namespace hashwick {

// Regular is a plain file, whose reads end at its end; Other is anything
// else that is not a directory (a link, pipe, socket or device).
enum class FileKind { Directory, Regular, Other };

// The entries of a directory (all but "." and ".."), in a record of 16
// bytes each: a name of up to 11 bytes is held in its record, a longer one
// in one block of names beside the records; every name is ended by a NUL
// for the system calls. A directory so costs little more than the bytes
// of its names, and a directory of short names is one array, read in
// order as the walk goes. Each entry carries its kind as the listing
// gives it (as a status query that does not follow links would), when the
// file system tells, which spares the walk a status query per entry; and
// whether it was listed with the inode number the directory was asked to
// mark (the walk's own output file), so that no inode number is kept per
// entry. An allocation that fails throws std::bad_alloc, as does a name
// longer than 65535 bytes or a block of names beyond 4 GiB, which no file
// system makes.
class DirEntries {
 public:
  // Entries listed with inode number `marked` are marked; 0 marks none.
  explicit DirEntries(std::uint64_t marked = 0) : marked_(marked) {}
  DirEntries(DirEntries&& other) noexcept;
  DirEntries& operator=(DirEntries&& other) noexcept;
  DirEntries(const DirEntries&) = delete;
  DirEntries& operator=(const DirEntries&) = delete;
  ~DirEntries();

  // Adds an entry, with its inode number where the listing gives one.
  void add(std::string_view name, std::optional<FileKind> kind, std::uint64_t inode = 0);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Entry `i`'s name, and the same ended by a NUL; valid until the entries
  // are sorted, added to or destroyed (not when they are moved).
  std::string_view name(std::size_t i) const { return {cName(i), records_[i].length}; }
  const char* cName(std::size_t i) const { return nameOf(records_[i]); }
  std::optional<FileKind> kind(std::size_t i) const;
  bool marked(std::size_t i) const { return (records_[i].kind & kMarked) != 0; }

  // Puts the entries in the byte order of their names (bytes compared as
  // unsigned values, a name before any longer name it begins).
  void sort();

 private:
  // `head` begins with the name's first bytes, zeros after a shorter name;
  // its first eight, read as a big-endian number, compare as the names'
  // beginnings do, so that most comparisons of a sort end there. It holds
  // a name of up to kInline bytes whole, with its NUL; for a longer name,
  // its last four bytes are the name's offset in the block.
  struct Record {
    char head[12];
    std::uint16_t length;
    std::uint8_t kind;  // kUnknown or a FileKind, and kMarked
    std::uint8_t unused;
  };
  static_assert(sizeof(Record) == 16);
  static constexpr std::size_t kInline = sizeof Record::head - 1;
  static constexpr std::uint8_t kUnknown = 3, kMarked = 0x80;

  const char* nameOf(const Record& r) const;
  void grow(std::size_t nameBytes);

  Record* records_ = nullptr;
  char* names_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;  // records
  std::size_t used_ = 0, reserved_ = 0;  // bytes of the names' block
  std::uint64_t marked_;
};

enum class OpenMode {
  // Opens as any command-line tool does: a FIFO waits for its writer.
  Blocking,
  // Never waits in open: a FIFO without a writer reads as empty. Reads
  // still wait for data once a writer is there.
  NoWait,
  // For a name listed as a regular file: waits as Blocking does for a file
  // to be free (a lease being broken), but never for a FIFO's writer,
  // should the name have become one.
  RegularFile,
};

// The reason of the read error of a file whose size or times differ at the
// end of a watched read from what they were when it began.
inline constexpr std::string_view kChangedWhileRead = "file changed as it was read";

// A file open for sequential reading; closed when the object goes away.
class InputFile {
 public:
  virtual ~InputFile() = default;

  // Reads up to `size` bytes; 0 means the end of the file. Error word:
  // "read", naming the path the file was opened as.
  virtual Result<std::size_t> read(void* buffer, std::size_t size) = 0;

  // Watches a regular file from here to its end: notes its size and times
  // now, and the read that reaches the end fails with kChangedWhileRead if
  // they differ by then. Costs a status query now (none where the open
  // took one) and one at the end, so it is for files streamed in more than
  // one chunk. Error word: "read".
  virtual Result<void> watch() { return {}; }

  // The size watch() noted, for a regular file; 0 where it noted none.
  virtual std::uint64_t watchedSize() const { return 0; }
};

// The identity of a directory (device and inode number), to tell whether a
// directory the walk returns to is still the one it left.
struct DirId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const DirId&) const = default;
};

// What FileSystem::enterDir found.
struct DirContents {
  enum class State {
    // Its names are read and it is the current directory now.
    Entered,
    // Its names are read, but it was not entered: it has no entries, or
    // the system refused to enter it (`failure` says why, error word
    // "chdir").
    Listed,
    // The name is not a directory now (a link or a file): nothing was
    // read, and `failure` is the open error.
    NotADirectory,
  };
  State state = State::Listed;
  DirEntries entries;  // in the system's order
  Error failure;       // why it was not entered, where the state says
};

// A regular file's first chunk, as readFirstChunk gives it.
struct FirstChunk {
  // How many bytes of the buffer were filled, or why a read failed.
  Result<std::size_t> size;
  // Where a read failed: how many bytes the reads before it gave.
  std::size_t readBefore = 0;
  // The file, open for reading on after those bytes; null when its end was
  // read (or a read failed). A file that fills the buffer exactly may come
  // back open, its next read finding the end.
  std::unique_ptr<InputFile> rest;
  // The name led to something that is not a regular file (a FIFO or a
  // device put in its place): nothing was read, and `rest` is it, open, to
  // be read as such a file is.
  bool other = false;
};

// A file of a batch (FileSystem::readFirstChunks): its name in the current
// directory (or an operand's path), and where its first chunk goes.
struct BatchFile {
  const char* name;
  std::span<std::uint8_t> buffer;
};

// What FileSystem::readFirstChunks made of a file of a batch.
struct BatchChunk {
  enum class State {
    // Left to readFirstChunk, which gives what the plain calls make of it:
    // a failure, a short read, a busy file, a file after an Other one, or
    // a batch the system would not read.
    Undecided,
    // Read to its end: `size` bytes of its buffer. Closed.
    Whole,
    // Its first chunk filled the buffer and it goes on. Closed:
    // readFirstChunk reads it again from its start.
    Long,
    // Not a regular file by the descriptor its name opened (a FIFO or a
    // device put in its place): nothing was read from it, and `rest` is it,
    // open, to be read as such a file is before any other file is opened.
    // The files after it in the batch are left Undecided, unopened.
    Other,
  };
  State state = State::Undecided;
  std::size_t size = 0;
  std::unique_ptr<InputFile> rest;
};

// What FileSystem::statPaths made of a path: the status a query that
// follows links gives (its kind, size, device and inode number), a query
// that failed (Missing, whatever the reason), or Undecided: left to
// statFollow.
struct PathStatus {
  enum class State { Undecided, Missing, Found };
  State state = State::Undecided;
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// A regular file taken to be longer than one chunk (by its status, or for
// following a long file of its directory), to be read side by side with
// others (FileSystem::hashSideBySide): its path from the current
// directory, and the name its error texts show.
struct SideBySideFile {
  const char* path;
  std::string_view shown;
};

// What FileSystem::hashSideBySide made of a file.
struct SideBySideDigest {
  enum class State {
    // Left to be read on its own, from its start, as if it came now: no
    // longer than one chunk or not a regular file when its first part was
    // to be read (none of it was), a name that led to another file or could
    // not be opened without waiting, or a file after such a one in the
    // rounds (not read).
    Undecided,
    // Read to its end: `digest`, of `size` bytes; where a part was not in
    // the page cache, read on from there by the plain reads.
    Done,
    // `error`: the file's size or times changed between its first part and
    // the end of its last (kChangedWhileRead), or a read failed (its
    // reason). Error word: "read".
    Failed,
  };
  State state = State::Undecided;
  Md5Digest digest{};
  std::uint64_t size = 0;
  Error error;
};

// Told the place of a file read side by side whose digest is in; gives
// whether the files after it are still wanted (a listing that this one's
// error ends wants none: the rounds may then leave them Undecided).
using SideBySideSettled = std::function<bool(std::size_t)>;

// Every file-system call the command makes. The walk makes one open, a few
// reads and a close per file and a few calls per directory, so a virtual
// call per system call costs nothing measurable.
//
// A relative path is taken from the current directory: the directory the
// command started in, or, while a walk is inside a tree, the directory it
// has entered. The walk enters each directory it lists and reaches its
// entries by their names, so a directory's place in the tree is looked up
// once, when it is entered: a directory replaced or moved later cannot lead
// the walk out of the tree, and no path grows longer than one name.
//
// Where a call takes `shown`, its error texts name `shown` rather than
// `path`: the walk names an entry by its clean path from the root as the
// command shows it, but reaches it by its name alone, and the root as it is
// spelled (with a symbolic link before a "..", the clean path leads to
// another directory).
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // File status following symbolic links. Error operation word: "stat".
  virtual Result<FileKind> statFollow(const std::string& path) = 0;

  // File status of the name itself, not following links. Error word: "Lstat".
  virtual Result<FileKind> statNoFollow(const std::string& path, std::string_view shown) = 0;

  // Opens the directory `path` without following a link in its last
  // element, reads its names and makes it the current directory (unless it
  // has none); on POSIX the directory is closed before this returns, on
  // Windows it stays open while the walk is inside it. Entries listed
  // with inode number `marked` are marked (DirEntries), unless it is 0.
  // Error words: "open" when the directory cannot be opened, "readdir"
  // when its names cannot be read.
  virtual Result<DirContents> enterDir(const std::string& path, std::string_view shown,
                                       std::uint64_t marked) = 0;

  // The identity of the current directory, a directory of the walk.
  // Error word: "Lstat", naming `shown`.
  virtual Result<DirId> currentDir(std::string_view shown) = 0;

  // Makes the parent of the current directory (`shown`) current, and
  // checks that it is `parent`, the directory the walk entered it from.
  // Error word: "chdir", naming "<shown>/..". When the parent is another
  // directory (the current one was moved meanwhile) the reason is
  // "directory moved during the walk".
  Result<void> leaveDir(const DirId& parent, std::string_view shown) {
    std::string up(shown);
    up += kPathSeparator;
    up += "..";
    if (auto done = climb(up); !done) return done;
    const auto here = currentDir(up);
    if (!here) return std::unexpected(here.error());
    if (*here != parent)
      return std::unexpected(Error{"chdir " + up + ": directory moved during the walk"});
    return {};
  }

  // Ends a walk: the directory current before its root was entered is
  // current again. Nothing to do if the walk entered no directory.
  virtual void endWalk() = 0;

  // Opens a file for reading. Error word: "open".
  virtual Result<std::unique_ptr<InputFile>> open(const std::string& path, OpenMode mode,
                                                  std::string_view shown) = 0;

  // Opens a regular file and fills `buffer` from its start, reading on
  // until the buffer is full or the file ends, whichever comes first; a
  // short read is not taken for the end. The error is open's; a failed read
  // comes back in the chunk, with open's and read's texts. This
  // implementation is open and read; the POSIX system's asks the
  // descriptor's kind before it reads (FirstChunk::other).
  virtual Result<FirstChunk> readFirstChunk(const std::string& path, OpenMode mode,
                                            std::string_view shown, std::span<std::uint8_t> buffer);

  // Reads the first chunks of regular files of the current directory in
  // order, one file open at a time, and says in `chunks` what came of each.
  // Only the plain outcomes are decided here (read to its end; a full chunk
  // and more; another kind of file in its place); anything else is left to
  // readFirstChunk. This
  // implementation reads each by readFirstChunk, and closes it.
  virtual void readFirstChunks(std::span<const BatchFile> files, OpenMode mode,
                               std::span<BatchChunk> chunks);

  // How many files readFirstChunks reads in one trip into the system at the
  // most; 1 where it reads each on its own, as here. A walk reads batches of
  // files only where this is 2 or more. Asked once a walk, before its first
  // file.
  virtual std::size_t batchFiles() { return 1; }

  // Looks up, where that pays, names of the current directory that are to
  // be opened soon: on a file system whose every request waits on a
  // server, side by side, so that their opens then wait less. Gives how
  // many it looked up, from the first; 0 where it does not pay, as here.
  virtual std::size_t lookUpAhead(std::span<const char* const> paths) {
    (void)paths;
    return 0;
  }

  // Queries the status of several paths, following links, and says in
  // `statuses` what came of each. This implementation asks statPath for
  // each; Linux asks in one io_uring submission where each query waits on a
  // server.
  virtual void statPaths(std::span<const char* const> paths, std::span<PathStatus> statuses);

  // The status of one path (statPaths), following links, the path looked
  // up as statFollow looks it up. This implementation decides none.
  virtual PathStatus statPath(const char* path) {
    (void)path;
    return {};
  }

  // Whether regular files on the file system that holds `path` may be read
  // side by side (hashSideBySide). Never here; on Linux, where the file
  // system is not another machine's or another process's.
  virtual bool readsSideBySide(const char* path) {
    (void)path;
    return false;
  }

  // Reads regular files longer than one chunk side by side, in rounds: each
  // round reads the next part of each file it holds, in order within the
  // file, one file open at a time and only while it is read. Every part
  // comes from the file the first round found, which is checked on the
  // descriptor each part was read from; its size and times must stay what
  // the first round found until its last part is read. Takes files in
  // order, as few as it needs at a time, and gives how many it took:
  // `digests` says what came of each of those (those after them are left
  // Undecided). `settled` is called with a file's place as soon as its
  // digest is Done or Failed, so that its line need not wait for the
  // rounds to end, and says whether the rounds go on for the files after
  // it. This implementation takes none.
  virtual std::size_t hashSideBySide(std::span<const SideBySideFile> files,
                                     std::span<SideBySideDigest> digests,
                                     const SideBySideSettled& settled) {
    (void)files, (void)digests, (void)settled;
    return 0;
  }

 protected:
  // Makes the parent of the current directory current (leaveDir).
  // Error word: "chdir", naming `up`.
  virtual Result<void> climb(const std::string& up) = 0;
};

// The file system of the machine the command runs on; its members are
// defined once per platform, in fs-posix.cc (with fs-linux.cc and
// side-by-side-linux.cc on Linux) and fs-win32.cc.
class SystemFileSystem final : public FileSystem {
 public:
  SystemFileSystem() = default;
  SystemFileSystem(const SystemFileSystem&) = delete;
  SystemFileSystem& operator=(const SystemFileSystem&) = delete;
  ~SystemFileSystem() override;

  Result<FileKind> statFollow(const std::string& path) override;
  Result<FileKind> statNoFollow(const std::string& path, std::string_view shown) override;
  Result<DirContents> enterDir(const std::string& path, std::string_view shown,
                               std::uint64_t marked) override;
  Result<DirId> currentDir(std::string_view shown) override;
  void endWalk() override;
  Result<std::unique_ptr<InputFile>> open(const std::string& path, OpenMode mode,
                                          std::string_view shown) override;
  PathStatus statPath(const char* path) override;
#ifndef _WIN32
  Result<FirstChunk> readFirstChunk(const std::string& path, OpenMode mode, std::string_view shown,
                                    std::span<std::uint8_t> buffer) override;
#endif
#if HASHWICK_URING
  void statPaths(std::span<const char* const> paths, std::span<PathStatus> statuses) override;
  std::size_t lookUpAhead(std::span<const char* const> paths) override;
#endif
#ifdef __linux__
  bool readsSideBySide(const char* path) override;
  std::size_t hashSideBySide(std::span<const SideBySideFile> files,
                             std::span<SideBySideDigest> digests,
                             const SideBySideSettled& settled) override;
#endif

 private:
  Result<void> climb(const std::string& up) override;
#ifdef _WIN32
  // The "\\?\" form of the full path of the walk's current directory;
  // empty outside a walk. The walk's entries are reached by full paths
  // below it; the directories it is in are held open meanwhile (held_).
  std::wstring current_;
  std::vector<void*> held_;
  std::wstring reach(const std::string& path) const;
#else
  // Where the command started (opened for reference only, not for
  // reading), once a walk has entered a directory.
  int start_ = -1;
  bool walking_ = false;  // inside a tree: the current directory is the walk's
#if HASHWICK_URING
  // For each directory the walk is in, from its root: whether it is on a
  // file system whose every request waits on a server
  // (posix::remoteFileSystem).
  std::vector<bool> remote_;
  bool lookingUp_ = false;  // names looked up ahead, in the background
#endif
  // The reason the starting directory could not be opened for the way
  // back, or made current again after a walk (it cannot be searched), or
  // 0: relative paths, which would fail there for that reason, then fail
  // with it.
  int lost_ = 0;
  // The errno value a call on `path` fails with before it is made: lost_
  // for a relative path outside a walk, else 0 (the call is made).
  int unreachableErrno(std::string_view path) const;
  // Waits for the names looked up ahead (lookUpAhead) to come back, before
  // the current directory changes under them.
  void settleLookUps();
#endif
};

inline FileSystem& systemFileSystem() {
  static SystemFileSystem fs;
  return fs;
}

}  // namespace hashwick
