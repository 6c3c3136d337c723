// SPDX-License-Identifier: MIT
// The file-system layer on Win32. Paths arrive as UTF-8 and go to the
// wide ("W") system calls as UTF-16; error reasons are the system's own
// message for the error code.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <new>
#include <utility>

#include "fs.h"
#include "win32-text.h"

namespace hashwick {

namespace {

// The "\\?\" form of `w`'s full path, in which the system takes every
// element as it is: no length limit, no trailing dot or space dropped, no
// device name recognised. `w` itself if it is in that form already or has
// no full path; a device path ("\\.\") keeps its own form.
std::wstring extendedPath(const std::wstring& w) {
  if (w.starts_with(L"\\\\?\\")) return w;
  DWORD size = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (size == 0) return w;
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(w.c_str(), size, full.data(), nullptr);
  if (size == 0 || size >= full.size()) return w;
  full.resize(size);
  if (full.starts_with(L"\\\\.\\")) return full;  // a device path is used as it is
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Paths longer than the classic limit of 260 units only work in the
// "\\?\" form, which takes a full path; short paths stay as they are, so
// relative names keep their usual meaning and speed.
std::wstring systemPath(const std::string& path) {
  std::wstring w = toWide(path);
  constexpr std::size_t kShortLimit = MAX_PATH - 12;  // what a directory may have
  if (w.size() < kShortLimit) return w;
  return extendedPath(w);
}

Error sysError(std::string_view op, std::string_view path, DWORD code) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += systemMessage(code);
  return Error{std::move(text)};
}

FileKind kindOf(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::Directory;
  return (attributes & FILE_ATTRIBUTE_DEVICE) ? FileKind::Other : FileKind::Regular;
}

// Whether the open handle `h` (opened without following a reparse point)
// is a directory the walk enters: a directory that is no symbolic link or
// junction (see statNoFollow).
bool isWalkableDirectory(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return false;
  if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  return !(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
         !IsReparseTagNameSurrogate(tag.ReparseTag);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Closes a handle on every way out of a scope. Move-only: no copy can
// close the handle a second time.
class HandleCloser {
 public:
  explicit HandleCloser(HANDLE handle) : handle_(handle) {}
  HandleCloser(HandleCloser&& other) noexcept
      : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;
  HandleCloser& operator=(HandleCloser&&) = delete;
  ~HandleCloser() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  // Hands the handle on: no longer closed here.
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

class Win32File final : public InputFile {
 public:
  Win32File(HANDLE handle, std::string_view path) : handle_(handle), path_(path) {}
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;
  ~Win32File() override { CloseHandle(handle_); }  // a failed close changes nothing

  Result<std::size_t> read(void* buffer, std::size_t size) override;
  Result<void> watch() override;
  std::uint64_t watchedSize() const override {
    return watched_ ? static_cast<std::uint64_t>(start_.size.QuadPart) : 0;
  }

 private:
  // A file's size and its last write and change times.
  struct Stamp {
    LARGE_INTEGER size, written, changed;
  };

  // The stamp of a file on a disk; false (with the system's error code
  // set) if it cannot be had, and a pipe or device has none.
  bool stamp(Stamp& s) const;

  HANDLE handle_;
  bool watched_ = false;
  Stamp start_{};  // when the watch began
  std::string path_;
};

// The status of `w`, following a link (error word "stat") or not
// ("Lstat"); errors name the path as `shown`.
Result<FileKind> status(const std::wstring& w, std::string_view shown, bool follow) {
  const std::string_view op = follow ? "stat" : "Lstat";
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data))
    return std::unexpected(sysError(op, shown, GetLastError()));
  if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return kindOf(data.dwFileAttributes);
  // A reparse point. Followed, opening the name reaches what it points at.
  // Not followed: symbolic links and junctions name something else and,
  // like a link on POSIX, are not directories; other reparse points
  // (placeholders of cloud or deduplicated storage) are what their
  // attributes say.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                               flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (!follow) return FileKind::Other;
    return std::unexpected(sysError(op, shown, GetLastError()));
  }
  HandleCloser closer{h};
  if (follow) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
      return std::unexpected(sysError(op, shown, GetLastError()));
    return kindOf(info.dwFileAttributes);
  }
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
      IsReparseTagNameSurrogate(tag.ReparseTag))
    return FileKind::Other;
  return kindOf(data.dwFileAttributes);
}

}  // namespace

SystemFileSystem::~SystemFileSystem() { endWalk(); }

// The wide path the system is given for `path`: below the walk's current
// directory while a walk is inside a tree, else as the command has it.
std::wstring SystemFileSystem::reach(const std::string& path) const {
  if (current_.empty()) return systemPath(path);
  std::wstring w = current_;
  if (!w.ends_with(L'\\')) w += L'\\';  // a drive's root ends in one
  return w + toWide(path);
}

Result<FileKind> SystemFileSystem::statFollow(const std::string& path) {
  return status(reach(path), path, true);
}

PathStatus SystemFileSystem::statPath(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  try {
    if (!GetFileAttributesExW(reach(path).c_str(), GetFileExInfoStandard, &data))
      return {PathStatus::State::Missing};
  } catch (const std::bad_alloc&) {
    return {};
  }
  // A reparse point is left to statFollow, which follows it.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return {};
  const std::uint64_t size =
      static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  return {PathStatus::State::Found, kindOf(data.dwFileAttributes), size};
}

Result<FileKind> SystemFileSystem::statNoFollow(const std::string& path, std::string_view shown) {
  return status(reach(path), shown, false);
}

Result<DirContents> SystemFileSystem::enterDir(const std::string& path, std::string_view shown,
                                               std::uint64_t marked) {
  // The root is resolved by the usual rules, then taken in the "\\?\"
  // form of its full path, in which the system takes each listed name as
  // it is (a trailing dot or space, a device name such as "aux").
  std::wstring full;
  if (current_.empty()) {
    if (path.empty()) return std::unexpected(sysError("open", shown, ERROR_PATH_NOT_FOUND));
    full = extendedPath(toWide(path));
    // No separator at the end, but for a drive's root ("C:\\").
    while (full.size() > 1 && (full.back() == L'\\' || full.back() == L'/') &&
           full[full.size() - 2] != L':')
      full.pop_back();
  } else {
    full = reach(path);
  }
  // Held while the walk is inside the directory, without delete sharing:
  // the directory cannot be renamed, removed or replaced meanwhile, as the
  // current directory of a process cannot, so the full paths below it
  // stay its. It reads nothing (attributes only).
  // (Another program that holds it open with the right to delete it
  // keeps it from being held so; it is then held as far as it can be.)
  constexpr DWORD kFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, kFlags, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION)
    h = CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, kFlags,
                    nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(sysError("open", shown, GetLastError()));
  HandleCloser closer{h};
  DirContents contents;
  contents.entries = DirEntries(marked);
  if (!isWalkableDirectory(h)) {
    // A link, junction or file in the directory's place: never walked into.
    contents.state = DirContents::State::NotADirectory;
    contents.failure = sysError("open", shown, ERROR_DIRECTORY);
    return contents;
  }
  // "C:" lists the drive's current directory: "C:*", not "C:\\*".
  std::wstring pattern = full;
  if (!pattern.ends_with(L'\\') && !pattern.ends_with(L':')) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return contents;  // a drive's empty root has no "." either
    return std::unexpected(sysError("open", shown, err));
  }
  for (;;) {
    const wchar_t* name = entry.cFileName;
    if (!(name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))))
      // A reparse point may be a link or not: a status query tells.
      contents.entries.add(fromWide(name, std::wcslen(name)),
                           (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                               ? std::nullopt
                               : std::optional<FileKind>(kindOf(entry.dwFileAttributes)));
    if (!FindNextFileW(find, &entry)) {
      const DWORD err = GetLastError();
      FindClose(find);
      if (err != ERROR_NO_MORE_FILES) return std::unexpected(sysError("readdir", shown, err));
      break;
    }
  }
  if (!contents.entries.empty()) {
    contents.state = DirContents::State::Entered;
    held_.push_back(closer.release());
    current_ = std::move(full);
  }
  return contents;
}

Result<DirId> SystemFileSystem::currentDir(std::string_view shown) {
  BY_HANDLE_FILE_INFORMATION info;
  if (held_.empty() || !GetFileInformationByHandle(held_.back(), &info))
    return std::unexpected(sysError("Lstat", shown, GetLastError()));
  return DirId{info.dwVolumeSerialNumber,
               (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

Result<void> SystemFileSystem::climb(const std::string&) {
  // Held since it was entered, the parent cannot have changed (leaveDir
  // checks it all the same).
  if (!held_.empty()) {
    CloseHandle(held_.back());
    held_.pop_back();
  }
  current_.resize(current_.rfind(L'\\', current_.size() - 2) + 1);
  if (current_.size() > 1 && current_[current_.size() - 2] != L':') current_.pop_back();
  return {};
}

void SystemFileSystem::endWalk() {
  for (HANDLE h : held_) CloseHandle(h);
  held_.clear();
  current_.clear();
}

Result<std::unique_ptr<InputFile>> SystemFileSystem::open(const std::string& path, OpenMode,
                                                          std::string_view shown) {
  // Opening never waits here: a pipe without a server fails at once.
  const HANDLE h = CreateFileW(reach(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(sysError("open", shown, GetLastError()));
  return std::make_unique<Win32File>(h, shown);
}

bool Win32File::stamp(Stamp& s) const {
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandleEx(handle_, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(handle_, FileStandardInfo, &standard, sizeof standard))
    return false;
  s = {standard.EndOfFile, basic.LastWriteTime, basic.ChangeTime};
  return true;
}

Result<void> Win32File::watch() {
  if (GetFileType(handle_) != FILE_TYPE_DISK) return {};
  if (!stamp(start_)) return std::unexpected(sysError("read", path_, GetLastError()));
  watched_ = true;
  return {};
}

Result<std::size_t> Win32File::read(void* buffer, std::size_t size) {
  DWORD n = 0;
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  const BOOL ok = ReadFile(handle_, buffer, chunk, &n, nullptr);
  if (ok && n != 0) return n;
  const DWORD err = ok ? ERROR_HANDLE_EOF : GetLastError();
  // A pipe whose writer has gone, or a read at the end: the end of the data.
  if (err != ERROR_BROKEN_PIPE && err != ERROR_HANDLE_EOF)
    return std::unexpected(sysError("read", path_, err));
  if (watched_) {
    Stamp now;
    if (!stamp(now)) return std::unexpected(sysError("read", path_, GetLastError()));
    if (now.size.QuadPart != start_.size.QuadPart ||
        now.written.QuadPart != start_.written.QuadPart ||
        now.changed.QuadPart != start_.changed.QuadPart) {
      std::string text("read ");
      text.append(path_).append(": ").append(kChangedWhileRead);
      return std::unexpected(Error{std::move(text)});
    }
  }
  return 0;
}

}  // namespace hashwick
