// SPDX-License-Identifier: MIT
// The system's file system: what Linux does its own way, beside the calls
// any POSIX system has (fs-posix.cc). A directory's names are read with the
// system call itself, a busy file is opened again through /proc/self/fd,
// and names on a file system that answers over a network are looked up
// side by side through io_uring where the build has it (uring-linux.h).
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fs-posix.h"
#if HASHWICK_URING
#include "uring-linux.h"
#endif

namespace hashwick {

namespace posix {

namespace {
// The one buffer of names for the process (readNames). A directory of
// 100,000 names (`bench/make_tree.py DIR 100000 1 200`) takes 19 calls on
// ext4: `strace -c -e trace=getdents64 hashwick -r DIR/*/` (its one folder).
constexpr std::size_t kNamesBufferSize = 256 * 1024;
}  // namespace

int readNames(int fd, DirEntries& entries) {
  // The system call itself: the C library's directory stream would first
  // ask for the directory's status, and allocate a buffer for each. One
  // buffer for the process, kNamesBufferSize; its pages are only touched as
  // far as a directory's names fill them.
  alignas(8) static char buffer[kNamesBufferSize];
  for (;;) {
    const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      addEntry(entries, entry->d_name, entry->d_type, entry->d_ino);
    }
  }
}

// A reference that reads nothing tells what the name is now, and the open
// goes through that reference, so that it reaches the file that was checked
// and cannot wait for a writer of a FIFO put in its place.
int openBusyRegularFile(const std::string& path, int flags) {
  const int busy = errno;
  const Descriptor ref(openAt(path, O_PATH | O_CLOEXEC));
  if (ref.get() < 0) return -1;
  struct stat st;
  int fd = -1;
  if (::fstat(ref.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    char byRef[32];
    std::snprintf(byRef, sizeof byRef, "/proc/self/fd/%d", ref.get());
    fd = openRetrying(AT_FDCWD, byRef, flags);
    if (fd < 0 && errno == ENOENT) errno = busy;  // no /proc: the file stays busy
  } else {
    errno = busy;
  }
  return fd;
}

namespace {

// File systems whose files are another machine's or another process's
// (statfs f_type, as Linux and the file systems name them): each request
// waits on a server, a read that does not wait tells nothing there of what
// waits, and a name looked up twice may be served twice.
constexpr unsigned long kRemoteFileSystems[] = {
    0x6969,      // NFS
    0x517b,      // SMB
    0xff534d42,  // CIFS
    0xfe534d42,  // SMB2
    0x65735546,  // FUSE
    0x01021997,  // 9P
    0x00c36400,  // Ceph
    0x5346414f,  // AFS
    0x6b414653,  // kAFS
    0x73757245,  // Coda
    0x564c,      // NCP
    0x0bd00bd0,  // Lustre
    0x47504653,  // GPFS
    0x7461636f,  // OCFS2
    0x01161970,  // GFS2
    0x20030528,  // OrangeFS
};

bool remote(const struct statfs& fs) {
  const auto type = static_cast<unsigned long>(fs.f_type) & 0xffffffffu;
  return std::find(std::begin(kRemoteFileSystems), std::end(kRemoteFileSystems), type) !=
         std::end(kRemoteFileSystems);
}

}  // namespace

bool remoteFileSystem(const char* path) {
  struct statfs fs;
  return ::statfs(path, &fs) == 0 && remote(fs);
}

bool remoteFileSystem(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && remote(fs);
}

}  // namespace posix

#if HASHWICK_URING
std::size_t SystemFileSystem::lookUpAhead(std::span<const char* const> paths) {
  // Where each look-up waits on a server, they wait side by side, in the
  // ring's workers; elsewhere a worker costs more than the look-up.
  if (paths.empty()) return 0;
  paths = paths.first(std::min(paths.size(), kRingCapacity));
  const bool remote =
      walking_ ? !remote_.empty() && remote_.back()
               : posix::remoteFileSystem(paths[0]) &&
                     std::none_of(paths.begin(), paths.end(),
                                  [&](const char* path) { return unreachableErrno(path) != 0; });
  if (!remote || !ringInUse()) return 0;
  ringLookUp(paths);
  lookingUp_ = true;
  return paths.size();
}

void SystemFileSystem::settleLookUps() {
  if (!lookingUp_) return;
  ringSettle();
  lookingUp_ = false;
}

void SystemFileSystem::statPaths(std::span<const char* const> paths,
                                 std::span<PathStatus> statuses) {
  // Where each query waits on a server, they wait side by side, in the
  // ring's workers; elsewhere a worker costs more than the query, and the
  // plain calls are quicker.
  std::size_t count = 0;
  if (!paths.empty() && ringInUse() && posix::remoteFileSystem(paths[0]) &&
      std::none_of(paths.begin(), paths.end(),
                   [&](const char* path) { return unreachableErrno(path) != 0; })) {
    count = std::min(paths.size(), kRingCapacity);
    for (PathStatus& status : statuses.first(count)) status = {};
    ringStatPaths(paths.first(count), statuses.first(count));
    // A path longer than the kernel takes is looked up in pieces.
    for (std::size_t i = 0; i < count; ++i)
      if (statuses[i].state == PathStatus::State::Missing && std::strlen(paths[i]) >= PATH_MAX)
        statuses[i] = statPath(paths[i]);
  }
  FileSystem::statPaths(paths.subspan(count), statuses.subspan(count));
}
#endif

}  // namespace hashwick
