// SPDX-License-Identifier: MIT
#include "md5.h"

#include <cstring>

namespace hashwick {

namespace {
constexpr std::uint32_t kInitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
}  // namespace

Md5::Md5(Md5BlocksFn blocks) : blocks_(blocks) {
  std::memcpy(state_, kInitialState, sizeof state_);
}

void Md5::update(const void* data, std::size_t size) {
  auto p = static_cast<const std::uint8_t*>(data);
  length_ += size;
  if (buffered_ != 0) {
    std::size_t take = std::min(size, sizeof buffer_ - buffered_);
    std::memcpy(buffer_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    size -= take;
    if (buffered_ < sizeof buffer_) return;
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
  // Padding: a 0x80 byte, zeros up to 56 mod 64, then the bit length, little-endian.
  std::uint64_t bits = length_ * 8;
  buffer_[buffered_++] = 0x80;
  if (buffered_ > 56) {
    std::memset(buffer_ + buffered_, 0, 64 - buffered_);
    blocks_(state_, buffer_, 1);
    buffered_ = 0;
  }
  std::memset(buffer_ + buffered_, 0, 56 - buffered_);
  for (int i = 0; i < 8; ++i) buffer_[56 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  blocks_(state_, buffer_, 1);
  buffered_ = 0;

  Md5Digest digest;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (8 * j));
  return digest;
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
