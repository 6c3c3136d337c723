// SPDX-License-Identifier: MIT
// Inside the system's file system on POSIX: what the files that implement
// SystemFileSystem there share. Not for other modules: they reach the disk
// through fs.h.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fs.h"

namespace hashwick::posix {

// An open descriptor, closed on every way out, an exception included.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Defined in fs-posix.cc.

// How a file is first opened for reading, but for O_CLOEXEC (which each
// caller adds): only a Blocking open may wait; a busy regular file is
// waited for afterwards (open).
int openFlags(OpenMode mode);

// openat, again while a signal interrupts it.
int openRetrying(int dir, const char* path, int flags);

// Opens `path` from the current directory, a path of any length; -1 with
// errno if it cannot.
int openAt(const std::string& path, int flags);

// Adds an entry a directory listing gave to `entries`, unless it is "." or
// "..": its name, its type as the listing's d_type tells it, its inode.
void addEntry(DirEntries& entries, const char* name, unsigned char type, std::uint64_t inode);

// The open file `fd`, read on as an InputFile whose errors name `path`;
// `next`, unless -1, is a byte read from it already, which the first read
// gives; `known`, if given, its status before anything was read from it,
// which its watch starts from. The descriptor is closed if the file cannot
// be made.
std::unique_ptr<InputFile> adoptFile(int fd, std::string_view path, int next = -1,
                                     const struct stat* known = nullptr);

// Defined in fs-linux.cc on Linux, in fs-posix.cc elsewhere.

// Reads the names of the open directory `fd` into `entries`; 0 or the
// reason the reading failed.
int readNames(int fd, DirEntries& entries);

// Opens, waiting, the file that a no-wait open of `path` found busy (a
// lease held on it), if it is a regular file. -1 if it is not a regular
// file or the system has no way to open it again (errno unchanged both
// times), or that open failed.
int openBusyRegularFile(const std::string& path, int flags);

// Whether the file system of `path`, or of the open file `fd`, answers over
// a network or through a program of its own (FUSE): each request waits on a
// server. Defined on Linux only, for the ring's look-ups and the reads side
// by side.
bool remoteFileSystem(const char* path);
bool remoteFileSystem(int fd);

}  // namespace hashwick::posix
