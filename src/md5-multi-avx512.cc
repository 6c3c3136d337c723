// SPDX-License-Identifier: MIT
// Sixteen MD5 lanes in the 32-bit elements of AVX-512 registers, or two
// independent groups of sixteen interleaved step by step. Each of F, G, H
// and I is one ternary-logic instruction and each rotation one vprold, so a
// step is six instructions for sixteen messages.
//
// One group is a chain of dependent instructions, as a single message is:
// where simple vector operations take two cycles, a second group fills the
// cycles the first waits for (the figures: bench/README.md, "Why each
// kernel is picked").

// GCC 12's AVX-512 intrinsics start from a deliberately undefined register
// and then warn about it, under either name depending on inlining (a false
// positive, fixed in later releases).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include <immintrin.h>

#include "md5-kernels.h"
#include "md5-multi-simd.h"

namespace hashwick {

namespace {

struct Avx512 {
  using Vec = __m512i;
  static constexpr std::size_t kLanes = 16;

  static Vec load(const std::uint32_t* p) { return _mm512_loadu_si512(p); }
  static void store(std::uint32_t* p, Vec v) { _mm512_storeu_si512(p, v); }
  static Vec splat(std::uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
  static Vec add(Vec x, Vec y) { return _mm512_add_epi32(x, y); }

  template <int I>
  static Vec mix(Vec b, Vec c, Vec d) {
    // Truth-table immediates with b, c, d as 0xf0, 0xcc, 0xaa.
    if constexpr (I < 16)
      return _mm512_ternarylogic_epi32(b, c, d, 0xca);  // (b & c) | (~b & d)
    else if constexpr (I < 32)
      return _mm512_ternarylogic_epi32(b, c, d, 0xe4);  // (b & d) | (c & ~d)
    else if constexpr (I < 48)
      return _mm512_ternarylogic_epi32(b, c, d, 0x96);  // b ^ c ^ d
    else
      return _mm512_ternarylogic_epi32(b, c, d, 0x39);  // c ^ (b | ~d)
  }

  template <int S>
  static Vec rotl(Vec x) {
    return _mm512_rol_epi32(x, S);
  }

  static void loadTransposed(Vec m[16], const std::uint8_t* const* p, std::size_t offset) {
    Vec r[16], t[16];
    for (int i = 0; i < 16; ++i) r[i] = _mm512_loadu_si512(p[i] + offset);
    for (int i = 0; i < 8; ++i) {
      t[2 * i] = _mm512_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
      t[2 * i + 1] = _mm512_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
    }
    // r[4i + q], 128-bit part j: word 4j + q of lanes 4i to 4i + 3.
    for (int i = 0; i < 4; ++i) {
      r[4 * i] = _mm512_unpacklo_epi64(t[4 * i], t[4 * i + 2]);
      r[4 * i + 1] = _mm512_unpackhi_epi64(t[4 * i], t[4 * i + 2]);
      r[4 * i + 2] = _mm512_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);
      r[4 * i + 3] = _mm512_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);
    }
    for (int q = 0; q < 4; ++q) {
      const Vec even01 = _mm512_shuffle_i32x4(r[q], r[4 + q], 0x88);
      const Vec odd01 = _mm512_shuffle_i32x4(r[q], r[4 + q], 0xdd);
      const Vec even23 = _mm512_shuffle_i32x4(r[8 + q], r[12 + q], 0x88);
      const Vec odd23 = _mm512_shuffle_i32x4(r[8 + q], r[12 + q], 0xdd);
      m[q] = _mm512_shuffle_i32x4(even01, even23, 0x88);
      m[4 + q] = _mm512_shuffle_i32x4(odd01, odd23, 0x88);
      m[8 + q] = _mm512_shuffle_i32x4(even01, even23, 0xdd);
      m[12 + q] = _mm512_shuffle_i32x4(odd01, odd23, 0xdd);
    }
  }
};

}  // namespace

Md5MultiFn md5MultiBlocksFor_avx512(int groups) {
  return md5simd::blocksFor<Avx512, Md5Isa::avx512>(groups);
}

}  // namespace hashwick
