// SPDX-License-Identifier: MIT
// Sixteen MD5 lanes in the 32-bit elements of AVX-512 registers, or two
// independent groups of sixteen interleaved step by step. Each of F, G, H
// and I is one ternary-logic instruction and each rotation one vprold, so a
// step is six instructions for sixteen messages.
//
// One group is a chain of dependent instructions, as a single message is:
// where simple vector operations take two cycles, a second group fills the
// cycles the first waits for (see the table in md5-dispatch.cc).

// GCC 12's AVX-512 intrinsics start from a deliberately undefined register
// and then warn about it, under either name depending on inlining (a false
// positive, fixed in later releases).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include <immintrin.h>

#include <utility>

#include "md5-kernels.h"
#include "md5-rounds.h"

namespace hashwick {

namespace {

constexpr std::size_t kGroupLanes = 16;

template <int I>
inline __m512i mix(__m512i b, __m512i c, __m512i d) {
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

// Step I for every group; m[16 * g + w] is message word w of group g.
template <int I, int G>
inline void step(__m512i (&a)[G], const __m512i (&b)[G], const __m512i (&c)[G],
                 const __m512i (&d)[G], const __m512i* m) {
  const __m512i t = _mm512_set1_epi32(static_cast<int>(md5rounds::kConstant[I]));
  // A named constant: the rotation must be an immediate even at -O0.
  constexpr int s = md5rounds::rotation(I);
  for (int g = 0; g < G; ++g) {
    a[g] = _mm512_add_epi32(a[g], _mm512_add_epi32(t, m[16 * g + md5rounds::word(I)]));
    a[g] = _mm512_add_epi32(a[g], mix<I>(b[g], c[g], d[g]));
    a[g] = _mm512_add_epi32(_mm512_rol_epi32(a[g], s), b[g]);
  }
}

template <int G, int... Q>
inline void allSteps(__m512i (&a)[G], __m512i (&b)[G], __m512i (&c)[G], __m512i (&d)[G],
                     const __m512i* m, std::integer_sequence<int, Q...>) {
  ((step<4 * Q>(a, b, c, d, m), step<4 * Q + 1>(d, a, b, c, m), step<4 * Q + 2>(c, d, a, b, m),
    step<4 * Q + 3>(b, c, d, a, m)),
   ...);
}

// Loads one block from each of sixteen lanes and transposes, so m[w] holds
// word w of all sixteen blocks.
inline void loadTransposed(__m512i m[16], const std::uint8_t* const* p, std::size_t offset) {
  __m512i r[16], t[16];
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
    const __m512i even01 = _mm512_shuffle_i32x4(r[q], r[4 + q], 0x88);
    const __m512i odd01 = _mm512_shuffle_i32x4(r[q], r[4 + q], 0xdd);
    const __m512i even23 = _mm512_shuffle_i32x4(r[8 + q], r[12 + q], 0x88);
    const __m512i odd23 = _mm512_shuffle_i32x4(r[8 + q], r[12 + q], 0xdd);
    m[q] = _mm512_shuffle_i32x4(even01, even23, 0x88);
    m[4 + q] = _mm512_shuffle_i32x4(odd01, odd23, 0x88);
    m[8 + q] = _mm512_shuffle_i32x4(even01, even23, 0xdd);
    m[12 + q] = _mm512_shuffle_i32x4(odd01, odd23, 0xdd);
  }
}

// G groups of sixteen lanes; group g is lanes 16g to 16g + 15.
template <int G>
void blocks(std::uint32_t* state, const std::uint8_t* const* data, std::size_t blocks) {
  constexpr std::size_t lanes = G * kGroupLanes;
  __m512i a[G], b[G], c[G], d[G];
  for (int g = 0; g < G; ++g) {
    a[g] = _mm512_loadu_si512(state + 16 * g);
    b[g] = _mm512_loadu_si512(state + lanes + 16 * g);
    c[g] = _mm512_loadu_si512(state + 2 * lanes + 16 * g);
    d[g] = _mm512_loadu_si512(state + 3 * lanes + 16 * g);
  }
  for (std::size_t n = 0; n < blocks; ++n) {
    __m512i m[16 * G];
    for (int g = 0; g < G; ++g) loadTransposed(m + 16 * g, data + 16 * g, n * 64);
    __m512i a0[G], b0[G], c0[G], d0[G];
    for (int g = 0; g < G; ++g) a0[g] = a[g], b0[g] = b[g], c0[g] = c[g], d0[g] = d[g];
    allSteps<G>(a, b, c, d, m, std::make_integer_sequence<int, 16>{});
    for (int g = 0; g < G; ++g) {
      a[g] = _mm512_add_epi32(a[g], a0[g]);
      b[g] = _mm512_add_epi32(b[g], b0[g]);
      c[g] = _mm512_add_epi32(c[g], c0[g]);
      d[g] = _mm512_add_epi32(d[g], d0[g]);
    }
  }
  for (int g = 0; g < G; ++g) {
    _mm512_storeu_si512(state + 16 * g, a[g]);
    _mm512_storeu_si512(state + lanes + 16 * g, b[g]);
    _mm512_storeu_si512(state + 2 * lanes + 16 * g, c[g]);
    _mm512_storeu_si512(state + 3 * lanes + 16 * g, d[g]);
  }
}

}  // namespace

Md5MultiKernel md5MultiAvx512() { return {kGroupLanes, blocks<1>}; }
Md5MultiKernel md5MultiAvx512x2() { return {2 * kGroupLanes, blocks<2>}; }

}  // namespace hashwick
