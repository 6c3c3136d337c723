// Sixteen MD5 lanes in the 32-bit elements of AVX-512 registers. Each of
// F, G, H and I is one ternary-logic instruction and each rotation one
// vprold, so a step is six instructions for sixteen messages.

// GCC 12's AVX-512 intrinsics start from a deliberately undefined register
// and then warn about it (a false positive, fixed in later releases).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <utility>

#include "md5-multi.h"
#include "md5-rounds.h"

namespace hashwick {

namespace {

constexpr std::size_t kLanes = 16;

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

template <int I>
inline void step(__m512i& a, __m512i b, __m512i c, __m512i d, const __m512i* m) {
  a = _mm512_add_epi32(a, _mm512_set1_epi32(static_cast<int>(md5rounds::kConstant[I])));
  a = _mm512_add_epi32(a, m[md5rounds::word(I)]);
  a = _mm512_add_epi32(a, mix<I>(b, c, d));
  // A named constant: the rotation must be an immediate even at -O0.
  constexpr int s = md5rounds::rotation(I);
  a = _mm512_add_epi32(_mm512_rol_epi32(a, s), b);
}

template <int... Q>
inline void allSteps(__m512i& a, __m512i& b, __m512i& c, __m512i& d, const __m512i* m,
                     std::integer_sequence<int, Q...>) {
  ((step<4 * Q>(a, b, c, d, m), step<4 * Q + 1>(d, a, b, c, m), step<4 * Q + 2>(c, d, a, b, m),
    step<4 * Q + 3>(b, c, d, a, m)),
   ...);
}

// Loads one block from each lane and transposes, so m[w] holds word w of
// all sixteen blocks.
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

void blocks16(std::uint32_t* state, const std::uint8_t* const* data, std::size_t blocks) {
  __m512i a = _mm512_loadu_si512(state);
  __m512i b = _mm512_loadu_si512(state + kLanes);
  __m512i c = _mm512_loadu_si512(state + 2 * kLanes);
  __m512i d = _mm512_loadu_si512(state + 3 * kLanes);
  for (std::size_t n = 0; n < blocks; ++n) {
    __m512i m[16];
    loadTransposed(m, data, n * 64);
    const __m512i a0 = a, b0 = b, c0 = c, d0 = d;
    allSteps(a, b, c, d, m, std::make_integer_sequence<int, 16>{});
    a = _mm512_add_epi32(a, a0);
    b = _mm512_add_epi32(b, b0);
    c = _mm512_add_epi32(c, c0);
    d = _mm512_add_epi32(d, d0);
  }
  _mm512_storeu_si512(state, a);
  _mm512_storeu_si512(state + kLanes, b);
  _mm512_storeu_si512(state + 2 * kLanes, c);
  _mm512_storeu_si512(state + 3 * kLanes, d);
}

}  // namespace

Md5MultiKernel md5MultiAvx512() { return {kLanes, blocks16}; }

}  // namespace hashwick
