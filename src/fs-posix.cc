// SPDX-License-Identifier: MIT
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "fs.h"

namespace hashwick {

namespace {

Error sysError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += std::strerror(err);
  return Error{std::move(text)};
}

FileKind kindOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return FileKind::Directory;
  return S_ISREG(st.st_mode) ? FileKind::Regular : FileKind::Other;
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

class PosixFile final : public InputFile {
 public:
  PosixFile(int fd, std::string_view path) : fd_(fd), path_(path) {}
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;
  ~PosixFile() override { ::close(fd_); }  // a failed close changes nothing

  Result<std::size_t> read(void* buffer, std::size_t size) override;
  Result<void> watch() override;

 private:
  // At the end of a watched read: whether the file is as it was.
  Result<void> checkUnchanged() const;

  int fd_;
  bool watched_ = false;
  struct stat start_;  // the status when the watch began
  std::string path_;
};

// Closes a directory stream on every way out, an exception included.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

Result<FileKind> SystemFileSystem::statFollow(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(sysError("stat", path, errno));
  return kindOf(st);
}

Result<FileKind> SystemFileSystem::statNoFollow(const std::string& path, std::string_view shown) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(sysError("Lstat", shown, errno));
  return kindOf(st);
}

Result<std::vector<DirEntry>> SystemFileSystem::readDirEntries(const std::string& path,
                                                               std::string_view shown) {
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return std::unexpected(sysError("open", shown, errno));
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(sysError("readdir", shown, errno));
      return entries;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    std::optional<FileKind> kind;
#ifdef _DIRENT_HAVE_D_TYPE
    switch (entry->d_type) {
      case DT_UNKNOWN:
        break;
      case DT_DIR:
        kind = FileKind::Directory;
        break;
      case DT_REG:
        kind = FileKind::Regular;
        break;
      default:
        kind = FileKind::Other;
    }
#endif
    entries.push_back({name, kind, entry->d_ino});
  }
}

std::string SystemFileSystem::entryPrefix(const std::string& root) {
  if (root.empty() || root.back() == '/') return root;
  return root + '/';
}

namespace {

int openRetrying(const char* path, int flags) {
  int fd;
  do fd = ::open(path, flags);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens, waiting, the file that a no-wait open of `path` found busy (a
// lease held on it), if it is a regular file: a reference that reads
// nothing tells what the name is now, and the open goes through that
// reference, so that it reaches the file that was checked and cannot wait
// for a writer of a FIFO put in its place. -1 if it is not a regular file
// (errno unchanged) or that open failed.
int openBusyRegularFile(const char* path, int flags) {
#ifndef O_PATH
  // No such reference here: the file stays busy.
  (void)path;
  (void)flags;
  return -1;
#else
  const int busy = errno;
  const int ref = openRetrying(path, O_PATH | O_CLOEXEC);
  if (ref < 0) return -1;
  struct stat st;
  int fd = -1;
  if (::fstat(ref, &st) == 0 && S_ISREG(st.st_mode)) {
    char byRef[32];
    std::snprintf(byRef, sizeof byRef, "/proc/self/fd/%d", ref);
    fd = openRetrying(byRef, flags);
    if (fd < 0 && errno == ENOENT) errno = busy;  // no /proc: the file stays busy
  } else {
    errno = busy;
  }
  const int err = errno;
  ::close(ref);
  errno = err;
  return fd;
#endif
}

}  // namespace

Result<std::unique_ptr<InputFile>> SystemFileSystem::open(const std::string& path, OpenMode mode,
                                                          std::string_view shown) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  int fd = openRetrying(path.c_str(), mode == OpenMode::Blocking ? flags : flags | O_NONBLOCK);
  if (fd < 0 && mode == OpenMode::RegularFile && (errno == EAGAIN || errno == EWOULDBLOCK))
    fd = openBusyRegularFile(path.c_str(), flags);
  if (fd < 0) return std::unexpected(sysError("open", shown, errno));
  return std::make_unique<PosixFile>(fd, shown);
}

Result<void> PosixFile::watch() {
  if (::fstat(fd_, &start_) != 0) return std::unexpected(sysError("read", path_, errno));
  watched_ = S_ISREG(start_.st_mode);
  return {};
}

Result<void> PosixFile::checkUnchanged() const {
  struct stat now;
  if (::fstat(fd_, &now) != 0) return std::unexpected(sysError("read", path_, errno));
  if (now.st_size == start_.st_size && sameTime(now.st_mtim, start_.st_mtim) &&
      sameTime(now.st_ctim, start_.st_ctim))
    return {};
  std::string text("read ");
  text.append(path_).append(": ").append(kChangedWhileRead);
  return std::unexpected(Error{std::move(text)});
}

Result<std::size_t> PosixFile::read(void* buffer, std::size_t size) {
  const int fd = fd_;
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) {
      if (watched_)
        if (auto same = checkUnchanged(); !same) return std::unexpected(std::move(same.error()));
      return 0;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      // Opened without waiting (a FIFO or device with a writer but no data
      // yet): from here on, wait for data like an ordinary read.
      int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0 && (flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        continue;
    }
    return std::unexpected(sysError("read", path_, err));
  }
}

}  // namespace hashwick
