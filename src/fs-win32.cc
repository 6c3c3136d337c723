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

 private:
  HANDLE handle_;
  std::string path_;
};

// The status of `path`, following a link (error word "stat") or not
// ("Lstat"); errors name the path as `shown`.
Result<FileKind> status(const std::string& path, std::string_view shown, bool follow) {
  const std::string_view op = follow ? "stat" : "Lstat";
  const std::wstring w = systemPath(path);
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

Result<FileKind> SystemFileSystem::statFollow(const std::string& path) {
  return status(path, path, true);
}

Result<FileKind> SystemFileSystem::statNoFollow(const std::string& path, std::string_view shown) {
  return status(path, shown, false);
}

Result<std::vector<DirEntry>> SystemFileSystem::readDirEntries(const std::string& path,
                                                               std::string_view shown) {
  if (path.empty()) return std::unexpected(sysError("open", shown, ERROR_PATH_NOT_FOUND));
  std::string pattern = path;
  // "C:" lists the drive's current directory: "C:*", not "C:\*".
  const bool bareDrive = path.size() == 2 && path[1] == ':';
  if (path.back() != '\\' && path.back() != '/' && !bareDrive) pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileExW(systemPath(pattern).c_str(), FindExInfoBasic, &entry,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<DirEntry> names;
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return names;  // a drive's empty root has no "." either
    return std::unexpected(sysError("open", shown, err));
  }
  for (;;) {
    const wchar_t* name = entry.cFileName;
    if (!(name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))))
      // A reparse point may be a link or not: a status query tells.
      names.push_back({fromWide(name, std::wcslen(name)),
                       (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                           ? std::nullopt
                           : std::optional<FileKind>(kindOf(entry.dwFileAttributes))});
    if (!FindNextFileW(find, &entry)) {
      const DWORD err = GetLastError();
      FindClose(find);
      if (err != ERROR_NO_MORE_FILES) return std::unexpected(sysError("readdir", shown, err));
      return names;
    }
  }
}

std::string SystemFileSystem::entryPrefix(const std::string& root) {
  // A listed name may end in a dot or a space, or be a device name such as
  // "aux" or "con.txt": only in the "\\?\" form does the system open the
  // file that was listed. The root itself is resolved by the usual rules.
  const std::wstring w = toWide(root);
  if (const std::wstring full = extendedPath(w); full != w) {
    std::string prefix = fromWide(full.data(), full.size());
    if (!prefix.ends_with('\\')) prefix += '\\';
    return prefix;
  }
  // "C:" + "x" is "C:x", relative to the drive's current directory.
  const bool bareDrive = root.size() == 2 && root[1] == ':';
  if (root.empty() || root.back() == '\\' || root.back() == '/' || bareDrive) return root;
  return root + '\\';
}

Result<std::unique_ptr<InputFile>> SystemFileSystem::open(const std::string& path, OpenMode,
                                                          std::string_view shown) {
  // Opening never waits here: a pipe without a server fails at once.
  const HANDLE h =
      CreateFileW(systemPath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(sysError("open", shown, GetLastError()));
  return std::make_unique<Win32File>(h, shown);
}

Result<std::size_t> Win32File::read(void* buffer, std::size_t size) {
  DWORD n = 0;
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (ReadFile(handle_, buffer, chunk, &n, nullptr)) return n;
  const DWORD err = GetLastError();
  // A pipe whose writer has gone, or a read at the end: the end of the data.
  if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;
  return std::unexpected(sysError("read", path_, err));
}

}  // namespace hashwick
