// SPDX-License-Identifier: MIT
// Eight MD5 lanes in the 32-bit elements of AVX2 registers, or two
// independent groups of eight interleaved step by step, for cores where one
// group's chain of dependent instructions leaves the vector units idle.
#include <immintrin.h>

#include "md5-kernels.h"
#include "md5-multi-simd.h"

namespace hashwick {

namespace {

struct Avx2 {
  using Vec = __m256i;
  static constexpr std::size_t kLanes = 8;

  static Vec load(const std::uint32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static void store(std::uint32_t* p, Vec v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  static Vec splat(std::uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
  static Vec add(Vec x, Vec y) { return _mm256_add_epi32(x, y); }

  template <int I>
  static Vec mix(Vec b, Vec c, Vec d) {
    if constexpr (I < 16) {  // (b & c) | (~b & d)
      return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
    } else if constexpr (I < 32) {  // (b & d) | (c & ~d)
      return _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c)));
    } else if constexpr (I < 48) {  // b ^ c ^ d
      return _mm256_xor_si256(_mm256_xor_si256(b, c), d);
    } else {  // c ^ (b | ~d)
      return _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, _mm256_set1_epi32(-1))));
    }
  }

  template <int S>
  static Vec rotl(Vec x) {
    return _mm256_or_si256(_mm256_slli_epi32(x, S), _mm256_srli_epi32(x, 32 - S));
  }

  // Transposes eight rows of eight words: m[w] gets word w of every row.
  static void transpose8(Vec m[8], Vec r[8]) {
    Vec t[8];
    for (int i = 0; i < 4; ++i) {
      t[2 * i] = _mm256_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
      t[2 * i + 1] = _mm256_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
    }
    // r[4i + q], 128-bit half j: word 4j + q of rows 4i to 4i + 3.
    for (int i = 0; i < 2; ++i) {
      r[4 * i] = _mm256_unpacklo_epi64(t[4 * i], t[4 * i + 2]);
      r[4 * i + 1] = _mm256_unpackhi_epi64(t[4 * i], t[4 * i + 2]);
      r[4 * i + 2] = _mm256_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);
      r[4 * i + 3] = _mm256_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);
    }
    for (int q = 0; q < 4; ++q) {
      m[q] = _mm256_permute2x128_si256(r[q], r[4 + q], 0x20);
      m[4 + q] = _mm256_permute2x128_si256(r[q], r[4 + q], 0x31);
    }
  }

  static void loadTransposed(Vec m[16], const std::uint8_t* const* data, std::size_t offset) {
    Vec r[8];
    for (int half = 0; half < 2; ++half) {
      for (std::size_t i = 0; i < kLanes; ++i)
        r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data[i] + offset + half * 32));
      transpose8(m + 8 * half, r);
    }
  }
};

}  // namespace

Md5MultiFn md5MultiBlocksFor_avx2(int groups) {
  return md5simd::blocksFor<Avx2, Md5Isa::avx2>(groups);
}

}  // namespace hashwick
