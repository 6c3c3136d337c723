// SPDX-License-Identifier: MIT
// Eight MD5 lanes in the 32-bit elements of AVX2 registers, or two
// independent groups of eight interleaved step by step, for cores where one
// group's chain of dependent instructions leaves the vector units idle.
#include <immintrin.h>

#include <utility>

#include "md5-kernels.h"
#include "md5-rounds.h"

namespace hashwick {

namespace {

constexpr std::size_t kGroupLanes = 8;

template <int I>
inline __m256i mix(__m256i b, __m256i c, __m256i d) {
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

// Step I for every group; m[16 * g + w] is message word w of group g.
template <int I, int G>
inline void step(__m256i (&a)[G], const __m256i (&b)[G], const __m256i (&c)[G],
                 const __m256i (&d)[G], const __m256i* m) {
  constexpr int s = md5rounds::rotation(I);
  const __m256i t = _mm256_set1_epi32(static_cast<int>(md5rounds::kConstant[I]));
  for (int g = 0; g < G; ++g) {
    a[g] = _mm256_add_epi32(a[g], _mm256_add_epi32(t, m[16 * g + md5rounds::word(I)]));
    a[g] = _mm256_add_epi32(a[g], mix<I>(b[g], c[g], d[g]));
    a[g] = _mm256_or_si256(_mm256_slli_epi32(a[g], s), _mm256_srli_epi32(a[g], 32 - s));
    a[g] = _mm256_add_epi32(a[g], b[g]);
  }
}

template <int G, int... Q>
inline void allSteps(__m256i (&a)[G], __m256i (&b)[G], __m256i (&c)[G], __m256i (&d)[G],
                     const __m256i* m, std::integer_sequence<int, Q...>) {
  ((step<4 * Q>(a, b, c, d, m), step<4 * Q + 1>(d, a, b, c, m), step<4 * Q + 2>(c, d, a, b, m),
    step<4 * Q + 3>(b, c, d, a, m)),
   ...);
}

// Transposes eight rows of eight words: m[w] gets word w of every row.
inline void transpose8(__m256i m[8], __m256i r[8]) {
  __m256i t[8];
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

// Loads one block from each of eight lanes, transposed: m[w] holds word w.
inline void loadTransposed(__m256i m[16], const std::uint8_t* const* data, std::size_t offset) {
  __m256i r[8];
  for (int half = 0; half < 2; ++half) {
    for (std::size_t i = 0; i < kGroupLanes; ++i)
      r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data[i] + offset + half * 32));
    transpose8(m + 8 * half, r);
  }
}

// G groups of eight lanes; group g is lanes 8g to 8g + 7.
template <int G>
void blocks(std::uint32_t* state, const std::uint8_t* const* data, std::size_t blocks) {
  constexpr std::size_t lanes = G * kGroupLanes;
  auto load = [](const std::uint32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  };
  auto store = [](std::uint32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  };
  __m256i a[G], b[G], c[G], d[G];
  for (int g = 0; g < G; ++g) {
    a[g] = load(state + 8 * g);
    b[g] = load(state + lanes + 8 * g);
    c[g] = load(state + 2 * lanes + 8 * g);
    d[g] = load(state + 3 * lanes + 8 * g);
  }
  for (std::size_t n = 0; n < blocks; ++n) {
    __m256i m[16 * G];
    for (int g = 0; g < G; ++g) loadTransposed(m + 16 * g, data + 8 * g, n * 64);
    __m256i a0[G], b0[G], c0[G], d0[G];
    for (int g = 0; g < G; ++g) a0[g] = a[g], b0[g] = b[g], c0[g] = c[g], d0[g] = d[g];
    allSteps<G>(a, b, c, d, m, std::make_integer_sequence<int, 16>{});
    for (int g = 0; g < G; ++g) {
      a[g] = _mm256_add_epi32(a[g], a0[g]);
      b[g] = _mm256_add_epi32(b[g], b0[g]);
      c[g] = _mm256_add_epi32(c[g], c0[g]);
      d[g] = _mm256_add_epi32(d[g], d0[g]);
    }
  }
  for (int g = 0; g < G; ++g) {
    store(state + 8 * g, a[g]);
    store(state + lanes + 8 * g, b[g]);
    store(state + 2 * lanes + 8 * g, c[g]);
    store(state + 3 * lanes + 8 * g, d[g]);
  }
}

}  // namespace

Md5MultiKernel md5MultiAvx2() { return {kGroupLanes, blocks<1>}; }
Md5MultiKernel md5MultiAvx2x2() { return {2 * kGroupLanes, blocks<2>}; }

}  // namespace hashwick
