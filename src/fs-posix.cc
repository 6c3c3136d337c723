// SPDX-License-Identifier: MIT
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fs.h"
#if HASHWICK_URING
#include "uring-linux.h"
#endif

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

// How a file is opened for reading, but for O_CLOEXEC (which a descriptor
// of io_uring's own cannot take, nor needs).
int openFlags(OpenMode mode) {
  return O_RDONLY | O_NOCTTY | (mode == OpenMode::NoWait ? O_NONBLOCK : 0);
}

FileKind kindOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return FileKind::Directory;
  return S_ISREG(st.st_mode) ? FileKind::Regular : FileKind::Other;
}

class PosixFile final : public InputFile {
 public:
  PosixFile(int fd, std::string_view path) : fd_(fd), path_(path) {}
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;
  ~PosixFile() override { ::close(fd_); }  // a failed close changes nothing

  Result<std::size_t> read(void* buffer, std::size_t size) override;

 private:
  int fd_;
  std::string path_;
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
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::unexpected(sysError("open", shown, errno));
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      int err = errno;
      ::closedir(dir);
      if (err != 0) return std::unexpected(sysError("readdir", shown, err));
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
    entries.push_back({name, kind});
  }
}

std::string SystemFileSystem::entryPrefix(const std::string& root) {
  if (root.empty() || root.back() == '/') return root;
  return root + '/';
}

Result<std::unique_ptr<InputFile>> SystemFileSystem::open(const std::string& path, OpenMode mode,
                                                          std::string_view shown) {
  const int flags = openFlags(mode) | O_CLOEXEC;
  int fd;
  do fd = ::open(path.c_str(), flags);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(sysError("open", shown, errno));
  return std::make_unique<PosixFile>(fd, shown);
}

#if HASHWICK_URING
Result<FirstChunk> SystemFileSystem::readFirstChunk(const std::string& path, OpenMode mode,
                                                    std::string_view shown,
                                                    std::span<std::uint8_t> buffer) {
  if (const auto size = ringReadWhole(path.c_str(), openFlags(mode), buffer))
    return FirstChunk{*size, nullptr};
  return FileSystem::readFirstChunk(path, mode, shown, buffer);
}
#endif

Result<std::size_t> PosixFile::read(void* buffer, std::size_t size) {
  const int fd = fd_;
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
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
