// SPDX-License-Identifier: MIT
// The system's file system with the calls any POSIX system has; what Linux
// does its own way is in fs-linux.cc.
#include "fs-posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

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

std::optional<FileKind> kindOfType(unsigned char type) {
#ifdef _DIRENT_HAVE_D_TYPE
  switch (type) {
    case DT_UNKNOWN:
      return std::nullopt;
    case DT_DIR:
      return FileKind::Directory;
    case DT_REG:
      return FileKind::Regular;
    default:
      return FileKind::Other;
  }
#else
  (void)type;
  return std::nullopt;
#endif
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Opens a directory for reference only (to make it current, or to look
// names up in it), not for reading.
#ifdef O_PATH
constexpr int kReferenceOnly = O_PATH;
#else
constexpr int kReferenceOnly = O_RDONLY;
#endif

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Runs `call(dir, rest)`, a system call on a path relative to the directory
// `dir`, for `path`: in one go (AT_FDCWD and the whole path) when the
// system takes it. A path the system refuses as too long (a root spelled
// as "././.../t" or "t////...") is resolved in pieces that fit, each
// opened (for reference only, following links as the whole path would)
// relative to the one before; `rest` is then the last piece, "." if the
// path ends in a separator. Gives what `call` gives, with its errno.
template <class Call>
int resolved(const std::string& path, Call call) {
  const int r = call(AT_FDCWD, path.c_str());
  if (r >= 0 || errno != ENAMETOOLONG || path.size() < PATH_MAX) return r;
  int dir = AT_FDCWD;
  std::size_t pos = 0;
  for (;;) {
    if (path.size() - pos < PATH_MAX) break;
    // The longest run of whole elements that fits, with its separator.
    const std::size_t slash = path.rfind('/', pos + PATH_MAX - 2);
    if (slash == std::string::npos || slash < pos) {
      if (dir != AT_FDCWD) ::close(dir);
      errno = ENAMETOOLONG;  // one element longer than any path
      return -1;
    }
    // Copied, not allocated: nothing here throws, so no descriptor leaks.
    char piece[PATH_MAX];
    const std::size_t length = slash + 1 - pos;
    std::memcpy(piece, path.data() + pos, length);
    piece[length] = '\0';
    const int next = ::openat(dir, piece, kReferenceOnly | O_DIRECTORY | O_CLOEXEC);
    const int err = errno;
    if (dir != AT_FDCWD) ::close(dir);
    if (next < 0) {
      errno = err;
      return -1;
    }
    dir = next;
    pos = path.find_first_not_of('/', slash);
    if (pos == std::string::npos) pos = path.size();
  }
  const int result = call(dir, pos == path.size() ? "." : path.c_str() + pos);
  const int err = errno;
  if (dir != AT_FDCWD) ::close(dir);
  errno = err;
  return result;
}

int statAt(const std::string& path, struct stat& st, int flags) {
  return resolved(path,
                  [&](int dir, const char* rest) { return ::fstatat(dir, rest, &st, flags); });
}

class PosixFile final : public InputFile {
 public:
  // A file whose next byte, `next`, was read already, unless it is -1, and
  // whose status, if `known`, was asked before anything was read from it.
  PosixFile(int fd, std::string_view path, int next, const struct stat* known = nullptr)
      : fd_(fd), next_(next), known_(known != nullptr), path_(path) {
    if (known != nullptr) start_ = *known;
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;
  ~PosixFile() override { ::close(fd_); }  // a failed close changes nothing

  Result<std::size_t> read(void* buffer, std::size_t size) override;
  Result<void> watch() override;
  std::uint64_t watchedSize() const override {
    return watched_ ? static_cast<std::uint64_t>(start_.st_size) : 0;
  }

 private:
  // At the end of a watched read: whether the file is as it was.
  Result<void> checkUnchanged() const;

  int fd_;
  int next_ = -1;  // a byte read already, given by the next read; -1: none
  bool watched_ = false;
  bool known_ = false;  // start_ holds the status before the first read
  struct stat start_;   // the status when the watch began
  std::string path_;
};

}  // namespace

namespace posix {

int openFlags(OpenMode mode) {
  return O_RDONLY | O_NOCTTY | (mode == OpenMode::Blocking ? 0 : O_NONBLOCK);
}

int openRetrying(int dir, const char* path, int flags) {
  int fd;
  do fd = ::openat(dir, path, flags);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int openAt(const std::string& path, int flags) {
  return resolved(path, [&](int dir, const char* rest) { return openRetrying(dir, rest, flags); });
}

void addEntry(DirEntries& entries, const char* name, unsigned char type, std::uint64_t inode) {
  if (!isDotOrDotDot(name)) entries.add(name, kindOfType(type), inode);
}

std::unique_ptr<InputFile> adoptFile(int fd, std::string_view path, int next,
                                     const struct stat* known) {
  try {
    return std::make_unique<PosixFile>(fd, path, next, known);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

#ifndef __linux__
// Elsewhere than on Linux (fs-linux.cc), the C library's directory stream,
// and no way to wait for a busy file.

namespace {

// Closes a directory stream on every way out, an exception included.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

int readNames(int fd, DirEntries& entries) {
  const int copy = ::dup(fd);  // the stream owns and closes its own
  if (copy < 0) return errno;
  const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
  if (!dir) {
    const int err = errno;
    ::close(copy);
    return err;
  }
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) return errno;
    addEntry(entries, entry->d_name, entry->d_type, entry->d_ino);
  }
}

int openBusyRegularFile(const std::string& path, int flags) {
  (void)path;
  (void)flags;
  return -1;  // the file stays busy
}
#endif

}  // namespace posix

#if !HASHWICK_URING
void SystemFileSystem::settleLookUps() {}
#endif

SystemFileSystem::~SystemFileSystem() {
  if (start_ >= 0) ::close(start_);
}

int SystemFileSystem::unreachableErrno(std::string_view path) const {
  return !walking_ && lost_ != 0 && !path.starts_with('/') ? lost_ : 0;
}

Result<FileKind> SystemFileSystem::statFollow(const std::string& path) {
  struct stat st;
  if (const int err = unreachableErrno(path)) return std::unexpected(sysError("stat", path, err));
  if (statAt(path, st, 0) != 0) return std::unexpected(sysError("stat", path, errno));
  return kindOf(st);
}

PathStatus SystemFileSystem::statPath(const char* path) {
  if (unreachableErrno(path) != 0) return {};  // statFollow tells why
  struct stat st;
  int r = ::stat(path, &st);
  if (r != 0 && errno == ENAMETOOLONG) {
    // Looked up in pieces, as statFollow looks it up.
    try {
      r = statAt(path, st, 0);
    } catch (const std::bad_alloc&) {
      return {};
    }
  }
  if (r != 0) return {PathStatus::State::Missing};
  return {PathStatus::State::Found, kindOf(st), static_cast<std::uint64_t>(st.st_size),
          static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<FileKind> SystemFileSystem::statNoFollow(const std::string& path, std::string_view shown) {
  struct stat st;
  if (const int err = unreachableErrno(path)) return std::unexpected(sysError("Lstat", shown, err));
  if (statAt(path, st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(sysError("Lstat", shown, errno));
  return kindOf(st);
}

Result<DirContents> SystemFileSystem::enterDir(const std::string& path, std::string_view shown,
                                               std::uint64_t marked) {
  if (const int err = unreachableErrno(path)) return std::unexpected(sysError("open", shown, err));
  DirContents contents;
  contents.entries = DirEntries(marked);
  const posix::Descriptor dir(posix::openAt(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const int fd = dir.get();
  if (fd < 0) {
    const int err = errno;
    // A link (O_NOFOLLOW) or a file in the directory's place.
    if (err == ENOTDIR || err == ELOOP) {
      contents.state = DirContents::State::NotADirectory;
      contents.failure = sysError("open", shown, err);
      return contents;
    }
    return std::unexpected(sysError("open", shown, err));
  }
  if (const int err = posix::readNames(fd, contents.entries))
    return std::unexpected(sysError("readdir", shown, err));
  if (!contents.entries.empty()) {
    // The way back from the tree, taken before leaving the directory the
    // command started in. Where that cannot be had, the directory cannot
    // be searched either: a relative path would fail there for the same
    // reason, and fails so from here on.
    if (!walking_ && start_ < 0 && lost_ == 0) {
      start_ = ::open(".", kReferenceOnly | O_DIRECTORY | O_CLOEXEC);
      if (start_ < 0) lost_ = errno;
    }
    settleLookUps();
    if (::fchdir(fd) == 0) {
      contents.state = DirContents::State::Entered;
      walking_ = true;
#if HASHWICK_URING
      remote_.push_back(posix::remoteFileSystem(fd));
#endif
    } else {
      contents.failure = sysError("chdir", shown, errno);
    }
  }
  return contents;
}

Result<DirId> SystemFileSystem::currentDir(std::string_view shown) {
  struct stat st;
  if (::stat(".", &st) != 0) return std::unexpected(sysError("Lstat", shown, errno));
  return DirId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<void> SystemFileSystem::climb(const std::string& up) {
  settleLookUps();
  if (::chdir("..") != 0) return std::unexpected(sysError("chdir", up, errno));
#if HASHWICK_URING
  if (!remote_.empty()) remote_.pop_back();
#endif
  return {};
}

void SystemFileSystem::endWalk() {
  if (!walking_) return;
  walking_ = false;
#if HASHWICK_URING
  remote_.clear();
#endif
  settleLookUps();
  if (start_ >= 0) lost_ = ::fchdir(start_) == 0 ? 0 : errno;
}

Result<std::unique_ptr<InputFile>> SystemFileSystem::open(const std::string& path, OpenMode mode,
                                                          std::string_view shown) {
  if (const int err = unreachableErrno(path)) return std::unexpected(sysError("open", shown, err));
  int fd = posix::openAt(path, posix::openFlags(mode) | O_CLOEXEC);
  if (fd < 0 && mode == OpenMode::RegularFile && (errno == EAGAIN || errno == EWOULDBLOCK))
    fd = posix::openBusyRegularFile(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(sysError("open", shown, errno));
  return posix::adoptFile(fd, shown);
}

Result<void> PosixFile::watch() {
  // From before the first read where that is known: a change since then
  // shows as well.
  if (!known_ && ::fstat(fd_, &start_) != 0) return std::unexpected(sysError("read", path_, errno));
  watched_ = S_ISREG(start_.st_mode);
  return {};
}

Result<FirstChunk> SystemFileSystem::readFirstChunk(const std::string& path, OpenMode mode,
                                                    std::string_view shown,
                                                    std::span<std::uint8_t> buffer) {
  // The file's status is asked of the descriptor before anything is read
  // from it.
  if (const int err = unreachableErrno(path)) return std::unexpected(sysError("open", shown, err));
  int fd = posix::openAt(path, posix::openFlags(mode) | O_CLOEXEC);
  if (fd < 0 && mode == OpenMode::RegularFile && (errno == EAGAIN || errno == EWOULDBLOCK))
    fd = posix::openBusyRegularFile(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(sysError("open", shown, errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return FirstChunk{std::unexpected(sysError("read", shown, err)), 0, nullptr};
  }
  if (S_ISDIR(st.st_mode)) {
    // Swapped for a directory since it was listed: it reads as one would.
    ::close(fd);
    return FirstChunk{std::unexpected(sysError("read", shown, EISDIR)), 0, nullptr};
  }
  std::unique_ptr<InputFile> file = posix::adoptFile(fd, shown, -1, &st);
  if (!S_ISREG(st.st_mode)) return FirstChunk{0, 0, std::move(file), true};
  // A read that stops at the size the descriptor gave before it is the end
  // of the file: no further read is asked to find it.
  const auto known = static_cast<std::uint64_t>(st.st_size);
  std::size_t size = 0;
  while (size < buffer.size()) {
    auto n = file->read(buffer.data() + size, buffer.size() - size);
    if (!n) return FirstChunk{std::unexpected(std::move(n.error())), size, nullptr};
    if (*n == 0) return FirstChunk{size, 0, nullptr};
    size += *n;
    if (size == known && size < buffer.size()) return FirstChunk{size, 0, nullptr};
  }
  return FirstChunk{size, 0, std::move(file)};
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
  if (next_ >= 0 && size > 0) {
    *static_cast<std::uint8_t*>(buffer) = static_cast<std::uint8_t>(next_);
    next_ = -1;
    return 1;
  }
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
