// SPDX-License-Identifier: MIT
#include "fs-memory.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace hashwick {

namespace {

constexpr const char* kMissing = "No such file or directory";

Error failure(std::string_view op, std::string_view path, std::string_view reason) {
  std::string text(op);
  text.append(1, ' ').append(path).append(": ").append(reason);
  return Error{std::move(text)};
}

// "a//b/./c/" and "a\b\c" alike become "a/b/c": the walk joins names with
// the platform's separator.
std::string key(std::string_view path) {
  std::string out;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view element = path.substr(i, j - i);
    if (!element.empty() && element != ".") {
      if (!out.empty()) out += '/';
      out += element;
    }
    i = j + 1;
  }
  return out;
}

class MemoryFile final : public InputFile {
 public:
  MemoryFile(const MemoryFileSystem::Entry& entry, std::string_view shown)
      : entry_(entry), shown_(shown) {}

  Result<std::size_t> read(void* buffer, std::size_t size) override {
    std::size_t end = entry_.data.size();
    if (entry_.readFailure) {
      if (pos_ == entry_.readFailureAt)
        return std::unexpected(failure("read", shown_, *entry_.readFailure));
      end = std::min(end, entry_.readFailureAt);
    }
    const std::size_t n = std::min({size, entry_.readLimit, end - pos_});
    if (n == 0 && size != 0 && watched_ && entry_.changesWhileRead)
      return std::unexpected(failure("read", shown_, kChangedWhileRead));
    std::memcpy(buffer, entry_.data.data() + pos_, n);
    pos_ += n;
    return n;
  }

  Result<void> watch() override {
    watched_ = true;
    return {};
  }

 private:
  const MemoryFileSystem::Entry entry_;  // a copy: the name may vanish meanwhile
  const std::string shown_;
  std::size_t pos_ = 0;
  bool watched_ = false;
};

}  // namespace

MemoryFileSystem::Entry& MemoryFileSystem::add(const std::string& path, FileKind kind) {
  const std::string k = key(path);
  if (Entry* e = find(k)) return *e;
  const std::size_t slash = k.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : k.substr(0, slash);
  addDir(parent).names.push_back(k.substr(slash + 1));
  Entry& e = entries_[k];
  e.kind = kind;
  return e;
}

MemoryFileSystem::Entry& MemoryFileSystem::addDir(const std::string& path) {
  return add(path, FileKind::Directory);
}

MemoryFileSystem::Entry& MemoryFileSystem::addFile(const std::string& path, std::string data,
                                                   FileKind kind) {
  Entry& e = add(path, kind);
  e.data = std::move(data);
  return e;
}

MemoryFileSystem::Entry* MemoryFileSystem::find(const std::string& path) {
  auto it = entries_.find(key(path));
  return it == entries_.end() ? nullptr : &it->second;
}

Result<FileKind> MemoryFileSystem::statFollow(const std::string& path) {
  const Entry* e = find(path);
  if (e == nullptr) return std::unexpected(failure("stat", path, kMissing));
  return e->kind;
}

Result<FileKind> MemoryFileSystem::statNoFollow(const std::string& path, std::string_view shown) {
  const Entry* e = find(path);
  if (e == nullptr) return std::unexpected(failure("Lstat", shown, kMissing));
  return e->kind;
}

Result<std::vector<DirEntry>> MemoryFileSystem::readDirEntries(const std::string& path,
                                                               std::string_view shown) {
  const std::string k = key(path);
  Entry* dir = find(k);
  if (dir == nullptr) return std::unexpected(failure("open", shown, kMissing));
  if (dir->kind != FileKind::Directory)
    return std::unexpected(failure("open", shown, "Not a directory"));
  if (dir->openFailure) return std::unexpected(failure("open", shown, *dir->openFailure));
  if (dir->listFailure) return std::unexpected(failure("readdir", shown, *dir->listFailure));
  // Newest first: not in byte order, so the walk's sorting shows.
  std::vector<DirEntry> list;
  std::vector<std::string> gone;
  for (auto it = dir->names.rbegin(); it != dir->names.rend(); ++it) {
    const std::string child = k.empty() ? *it : k + '/' + *it;
    const Entry& e = entries_.at(child);
    list.push_back({*it, e.typed ? std::optional<FileKind>(e.kind) : std::nullopt});
    if (e.vanishesWhenListed) gone.push_back(child);
  }
  for (const std::string& child : gone) {
    entries_.erase(child);
    std::erase(dir->names, child.substr(child.rfind('/') + 1));
  }
  return list;
}

std::string MemoryFileSystem::entryPrefix(const std::string& root) {
  if (root.empty() || root.back() == '/' || root.back() == '\\') return root;
  return root + '/';
}

Result<std::unique_ptr<InputFile>> MemoryFileSystem::open(const std::string& path, OpenMode,
                                                          std::string_view shown) {
  const Entry* e = find(path);
  if (e == nullptr) return std::unexpected(failure("open", shown, kMissing));
  if (e->openFailure) return std::unexpected(failure("open", shown, *e->openFailure));
  if (e->outOfMemory) throw std::bad_alloc();
  return std::make_unique<MemoryFile>(*e, shown);
}

}  // namespace hashwick
