// SPDX-License-Identifier: MIT
#include "md5.h"

#include <cstring>

#include "md5-kernels.h"

namespace hashwick {

// Feeds a message of any length through a block function that takes only whole 64-byte blocks.
// Bytes short of a block wait in buffer_, fewer than 64 between calls, while whole blocks go
// straight from the caller's memory. finish pads what is left and consumes the state, so it comes
// last.
Md5::Md5(Md5BlocksFn blocks) : blocks_(blocks) {
  std::memcpy(state_, kMd5InitialState, sizeof state_);
}

Md5::Md5(const std::uint32_t state[4], std::uint64_t length, Md5BlocksFn blocks)
    : blocks_(blocks), length_(length) {
  std::memcpy(state_, state, sizeof state_);
}

void Md5::update(const void* data, std::size_t size) {
  auto p = static_cast<const std::uint8_t*>(data);
  length_ += size;
  if (buffered_ != 0) {
    std::size_t take = std::min(size, 64 - buffered_);
    std::memcpy(buffer_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    size -= take;
    // Still short of a block, so stop here: going on would reset buffered_ and lose the bytes just
    // added.
    if (buffered_ < 64) return;
    blocks_(state_, buffer_, 1);
    buffered_ = 0;
  }
  if (std::size_t whole = size / 64; whole != 0) {
    blocks_(state_, p, whole);
    p += whole * 64;
    size -= whole * 64;
  }
  std::memcpy(buffer_, p, size);
  buffered_ = size;
}

Md5Digest Md5::finish() {
  // The padding may spill into a second block, so the block count comes from md5Pad.
  blocks_(state_, buffer_, md5Pad(buffer_, buffered_, length_));
  buffered_ = 0;
  return md5DigestOf(state_);
}

Md5Digest md5(std::string_view data) {
  Md5 m;
  m.update(data.data(), data.size());
  return m.finish();
}

std::string digestText(const Md5Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(32, '\0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace hashwick
