// SPDX-License-Identifier: MIT
// Every MD5 kernel built into hashwick, declared from the registry
// (md5-kernels.def), with what the kernels share. Only the dispatcher
// (md5-dispatch.cc), the kernels' own files, the tests and the benchmarks
// name kernels; everything else asks md5Blocks() and md5MultiKernel() for
// the one picked for this CPU.
//
// A new kernel is its source file and one line in md5-kernels.def.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "md5-multi.h"
#include "md5.h"

namespace hashwick {

// The instruction sets kernels are compiled for.
enum class Md5Isa {
#define MD5_ISA(isa, arch, flags, needs) isa,
#include "md5-kernels.def"
};

enum class Md5KernelKind { single, multi };

// A line of the registry.
struct Md5KernelEntry {
  std::string_view name;
  std::string_view source;
  std::size_t lanes;
  Md5KernelKind kind;
  Md5Isa isa;
  int groups;
};

inline constexpr Md5KernelEntry kMd5Kernels[] = {
#define MD5_KERNEL(kind, name, isa, lanes, groups, source) \
  {#name, source, lanes, Md5KernelKind::kind, Md5Isa::isa, groups},
#include "md5-kernels.def"
};

// An instruction set's name and architecture ("x86_64", "aarch64" or
// "any"), in the order of Md5Isa.
struct Md5IsaEntry {
  std::string_view name, arch;
};
inline constexpr Md5IsaEntry kMd5Isas[] = {
#define MD5_ISA(isa, arch, flags, needs) {#isa, #arch},
#include "md5-kernels.def"
};

constexpr std::string_view md5IsaName(Md5Isa isa) { return kMd5Isas[static_cast<int>(isa)].name; }
constexpr std::string_view md5IsaArch(Md5Isa isa) { return kMd5Isas[static_cast<int>(isa)].arch; }

// The architecture whose kernels this build compiles (CMakeLists.txt):
// "x86_64", "aarch64", or "" for none but the portable ones.
#ifndef HASHWICK_MD5_ARCH
#define HASHWICK_MD5_ARCH ""
#endif

// Whether this build has the kernels of `isa`.
constexpr bool md5IsaBuilt(Md5Isa isa) {
  return md5IsaArch(isa) == "any" || md5IsaArch(isa) == HASHWICK_MD5_ARCH;
}

// Each kernel's entry point, defined in its source file: md5Blocks_<name>
// for a single-stream kernel, md5MultiBlocksFor_<isa>(groups) for the
// multi-buffer kernels of an instruction set (the block loop for `groups`
// interleaved groups of lanes; null for a count the registry does not list).
#define HASHWICK_MD5_DECLARE_single(name, isa) \
  void md5Blocks_##name(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks);
#define HASHWICK_MD5_DECLARE_multi(name, isa) Md5MultiFn md5MultiBlocksFor_##isa(int groups);
#define MD5_KERNEL(kind, name, isa, lanes, groups, source) HASHWICK_MD5_DECLARE_##kind(name, isa)
#include "md5-kernels.def"
#undef HASHWICK_MD5_DECLARE_single
#undef HASHWICK_MD5_DECLARE_multi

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
