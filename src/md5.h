// SPDX-License-Identifier: MIT
// MD5 message digest (RFC 1321): one-shot and incremental.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace hashwick {

using Md5Digest = std::array<std::uint8_t, 16>;

// Compresses `blocks` consecutive 64-byte blocks of `data` into `state`.
using Md5BlocksFn = void (*)(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks);

// The block function picked for this CPU; chosen once, on first use.
Md5BlocksFn md5Blocks();

// A block function this CPU can run, under a short name ("portable",
// "avx512vl"): what tests and benchmarks iterate over.
struct Md5Variant {
  std::string_view name;
  Md5BlocksFn blocks;
};

// Every variant built into this binary that this CPU supports, the
// portable one first.
std::span<const Md5Variant> md5Variants();

// Incremental MD5: construct, update with chunks of any size, finish once.
class Md5 {
 public:
  explicit Md5(Md5BlocksFn blocks = md5Blocks());
  // Goes on from `state`, the state after `length` bytes, a whole number
  // of 64-byte blocks (a message begun elsewhere: Md5Lanes).
  Md5(const std::uint32_t state[4], std::uint64_t length, Md5BlocksFn blocks = md5Blocks());
  void update(const void* data, std::size_t size);
  Md5Digest finish();

 private:
  Md5BlocksFn blocks_;
  std::uint32_t state_[4];
  std::uint64_t length_ = 0;  // bytes fed so far
  std::size_t buffered_ = 0;  // bytes waiting in buffer_
  // One block of input waiting, with room for a second block of padding.
  alignas(16) std::uint8_t buffer_[128];
};

// Digest of `data` in one call.
Md5Digest md5(std::string_view data);

// The digest as 32 lower-case hexadecimal characters.
std::string digestText(const Md5Digest& digest);

}  // namespace hashwick
