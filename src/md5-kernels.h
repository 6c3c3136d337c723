// SPDX-License-Identifier: MIT
// Every MD5 kernel built into hashwick, declared in one place: the
// single-stream block functions and the multi-buffer kernels. Only the
// dispatcher (md5-dispatch.cc), the tests and the benchmarks name them;
// everything else asks md5Blocks() and md5MultiKernel() for the one picked
// for this CPU.
//
// A new kernel is one source file compiled for its instruction set
// (CMakeLists.txt), a declaration here, and a line in md5-dispatch.cc that
// offers it where the CPU can run it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "md5-multi.h"
#include "md5.h"

namespace hashwick {

// Single stream: Md5BlocksFn.

// Plain C++; correct on every CPU (md5-portable.cc).
void md5BlocksPortable(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks);

#if HASHWICK_X86_VARIANTS
// One lane of XMM registers; needs AVX-512 F and VL (md5-avx512.cc).
void md5BlocksAvx512(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks);
#endif

#if HASHWICK_ARM64_VARIANTS
// General-purpose registers with AArch64's ROR, BIC and ORN
// (md5-aarch64.cc).
void md5BlocksAarch64(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks);
#endif

// Multi-buffer: Md5MultiKernel.

// One lane on md5BlocksPortable: correct on every CPU (md5-multi.cc).
Md5MultiKernel md5MultiPortable();

#if HASHWICK_X86_VARIANTS
Md5MultiKernel md5MultiAvx2();      // 8 lanes; needs AVX2 (md5-multi-avx2.cc)
Md5MultiKernel md5MultiAvx2x2();    // 16 lanes, two groups of 8; needs AVX2
Md5MultiKernel md5MultiAvx512();    // 16 lanes; needs AVX-512 F (md5-multi-avx512.cc)
Md5MultiKernel md5MultiAvx512x2();  // 32 lanes, two groups of 16; needs AVX-512 F
#endif

#if HASHWICK_ARM64_VARIANTS
Md5MultiKernel md5MultiNeon();    // 4 lanes (md5-multi-neon.cc)
Md5MultiKernel md5MultiNeonx2();  // 8 lanes, two groups of 4
Md5MultiKernel md5MultiNeonx4();  // 16 lanes, four groups of 4
#endif

// What every path around the kernels shares: the state a message starts
// from, the padding that ends it and the digest bytes read from the state.

inline constexpr std::uint32_t kMd5InitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe,
                                                      0x10325476};

// Pads a message that ends with `used` bytes (less than 64) at `tail` and
// is `length` bytes long in all: a 0x80 byte, zeros up to 56 mod 64, then
// the length in bits, little-endian. Returns the blocks to compress from
// `tail`, 1 or 2; `tail` must have room for 128 bytes.
inline std::size_t md5Pad(std::uint8_t* tail, std::size_t used, std::uint64_t length) {
  const std::size_t blocks = used < 56 ? 1 : 2;
  // 64 zeros from `used` on reach the length field in either case. A fixed
  // size is a few vector stores; a size that depends on `used` is a call
  // to memset, a cost a short message feels.
  std::memset(tail + used, 0, 64);
  tail[used] = 0x80;
  const std::uint64_t bits = length * 8;
  for (int i = 0; i < 8; ++i)
    tail[blocks * 64 - 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return blocks;
}

// The digest of a finished state whose word w is state[w * stride].
// Each word is stored whole, so that a little-endian build copies it.
inline Md5Digest md5DigestOf(const std::uint32_t* state, std::size_t stride = 1) {
  Md5Digest digest;
  for (int w = 0; w < 4; ++w) {
    std::uint32_t word = state[w * stride];
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    std::memcpy(digest.data() + 4 * w, &word, sizeof word);
  }
  return digest;
}

}  // namespace hashwick
