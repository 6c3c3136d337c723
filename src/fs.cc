// SPDX-License-Identifier: MIT
// What every file system shares: the plain form of readFirstChunk.
#include "fs.h"

namespace hashwick {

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

}  // namespace hashwick
