// SPDX-License-Identifier: MIT
// What every file system shares: a directory's entries, and the plain forms
// of readFirstChunk, readFirstChunks and statPaths.
#include "fs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace hashwick {

namespace {

// The first eight bytes at `head` as a big-endian number: numbers compare
// as the bytes do, one by one as unsigned values.
std::uint64_t prefixKey(const char* head) {
  unsigned char bytes[8];
  std::memcpy(bytes, head, 8);
  std::uint64_t key = 0;
  for (const unsigned char b : bytes) key = key << 8 | b;
  return key;
}

// Grows a block of `count` elements to `wanted`. Reallocated rather than
// copied: a large block is moved by the system's page tables, so a
// directory's entries never sit in memory twice while they are read.
template <class T>
T* regrow(T* block, std::size_t wanted) {
  static_assert(std::is_trivially_copyable_v<T>);
  void* grown = std::realloc(block, wanted * sizeof(T));
  if (grown == nullptr) throw std::bad_alloc();
  return static_cast<T*>(grown);
}

}  // namespace

DirEntries::DirEntries(DirEntries&& other) noexcept
    : records_(std::exchange(other.records_, nullptr)),
      names_(std::exchange(other.names_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      used_(std::exchange(other.used_, 0)),
      reserved_(std::exchange(other.reserved_, 0)),
      marked_(other.marked_) {}

DirEntries& DirEntries::operator=(DirEntries&& other) noexcept {
  if (this != &other) {
    std::free(records_);
    std::free(names_);
    records_ = std::exchange(other.records_, nullptr);
    names_ = std::exchange(other.names_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    used_ = std::exchange(other.used_, 0);
    reserved_ = std::exchange(other.reserved_, 0);
    marked_ = other.marked_;
  }
  return *this;
}

DirEntries::~DirEntries() {
  std::free(records_);
  std::free(names_);
}

void DirEntries::grow(std::size_t nameBytes) {
  if (size_ == capacity_) {
    const std::size_t wanted = std::max<std::size_t>(64, capacity_ + capacity_ / 2);
    records_ = regrow(records_, wanted);
    capacity_ = wanted;
  }
  if (reserved_ - used_ < nameBytes) {
    const std::size_t wanted =
        std::max<std::size_t>({1024, reserved_ + reserved_ / 2, used_ + nameBytes});
    if (wanted > UINT32_MAX) throw std::bad_alloc();  // the records' offsets reach 4 GiB
    names_ = regrow(names_, wanted);
    reserved_ = wanted;
  }
}

void DirEntries::add(std::string_view name, std::optional<FileKind> kind, std::uint64_t inode) {
  if (name.size() > UINT16_MAX) throw std::bad_alloc();
  const bool inRecord = name.size() <= kInline;
  grow(inRecord ? 0 : name.size() + 1);
  Record& r = records_[size_];
  std::memset(r.head, 0, sizeof r.head);
  if (inRecord) {
    std::memcpy(r.head, name.data(), name.size());
  } else {
    std::memcpy(r.head, name.data(), 8);
    const auto offset = static_cast<std::uint32_t>(used_);
    std::memcpy(r.head + 8, &offset, sizeof offset);
    std::memcpy(names_ + used_, name.data(), name.size());
    names_[used_ + name.size()] = '\0';
    used_ += name.size() + 1;
  }
  r.length = static_cast<std::uint16_t>(name.size());
  r.kind = kind ? static_cast<std::uint8_t>(*kind) : kUnknown;
  if (marked_ != 0 && inode == marked_) r.kind |= kMarked;
  r.unused = 0;
  ++size_;
}

const char* DirEntries::nameOf(const Record& r) const {
  if (r.length <= kInline) return r.head;
  std::uint32_t offset;
  std::memcpy(&offset, r.head + 8, sizeof offset);
  return names_ + offset;
}

static_assert(static_cast<int>(FileKind::Other) < 3, "kinds fit beside the unknown one");

std::optional<FileKind> DirEntries::kind(std::size_t i) const {
  const std::uint8_t bits = records_[i].kind & ~kMarked;
  if (bits == kUnknown) return std::nullopt;
  return static_cast<FileKind>(bits);
}

void DirEntries::sort() {
  std::sort(records_, records_ + size_, [this](const Record& x, const Record& y) {
    const std::uint64_t a = prefixKey(x.head), b = prefixKey(y.head);
    if (a != b) return a < b;
    // The same first eight bytes: the whole names decide (string_view
    // compares as unsigned bytes).
    return std::string_view(nameOf(x), x.length) < std::string_view(nameOf(y), y.length);
  });
}

Result<FirstChunk> FileSystem::readFirstChunk(const std::string& path, OpenMode mode,
                                              std::string_view shown,
                                              std::span<std::uint8_t> buffer) {
  auto file = open(path, mode, shown);
  if (!file) return std::unexpected(std::move(file.error()));
  std::size_t size = 0;
  while (size < buffer.size()) {
    auto n = (*file)->read(buffer.data() + size, buffer.size() - size);
    if (!n) return FirstChunk{std::unexpected(std::move(n.error())), size, nullptr};
    if (*n == 0) return FirstChunk{size, 0, nullptr};
    size += *n;
  }
  return FirstChunk{size, 0, std::move(*file)};
}

void FileSystem::readFirstChunks(std::span<const BatchFile> files, OpenMode mode,
                                 std::span<BatchChunk> chunks) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    BatchChunk& chunk = chunks[i];
    chunk = {};
    try {
      const std::string name(files[i].name);
      auto got = readFirstChunk(name, mode, name, files[i].buffer);
      if (!got || !got->size) continue;
      if (got->other) {
        // Read before any file after it is opened; those stay unread.
        chunk.state = BatchChunk::State::Other;
        chunk.rest = std::move(got->rest);
        return;
      }
      if (!got->rest) {
        chunk = {BatchChunk::State::Whole, *got->size, {}};
        continue;
      }
      // A full buffer: the file is Long if it goes on, Whole if its next
      // read finds the end.
      std::uint8_t next;
      auto more = got->rest->read(&next, 1);
      if (more)
        chunk = {*more == 0 ? BatchChunk::State::Whole : BatchChunk::State::Long, *got->size, {}};
    } catch (const std::bad_alloc&) {
      chunk = {};  // left to readFirstChunk, which runs out of memory as ever
    }
  }
}

void FileSystem::statPaths(std::span<const char* const> paths, std::span<PathStatus> statuses) {
  for (std::size_t i = 0; i < paths.size(); ++i) statuses[i] = statPath(paths[i]);
}

}  // namespace hashwick
