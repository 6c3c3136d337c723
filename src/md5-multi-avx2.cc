// Eight MD5 lanes in the 32-bit elements of AVX2 registers.
#include <immintrin.h>

#include <utility>

#include "md5-multi.h"
#include "md5-rounds.h"

namespace hashwick {

namespace {

constexpr std::size_t kLanes = 8;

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

template <int I>
inline void step(__m256i& a, __m256i b, __m256i c, __m256i d, const __m256i* m) {
  constexpr int s = md5rounds::rotation(I);
  a = _mm256_add_epi32(a, _mm256_set1_epi32(static_cast<int>(md5rounds::kConstant[I])));
  a = _mm256_add_epi32(a, m[md5rounds::word(I)]);
  a = _mm256_add_epi32(a, mix<I>(b, c, d));
  a = _mm256_or_si256(_mm256_slli_epi32(a, s), _mm256_srli_epi32(a, 32 - s));
  a = _mm256_add_epi32(a, b);
}

template <int... Q>
inline void allSteps(__m256i& a, __m256i& b, __m256i& c, __m256i& d, const __m256i* m,
                     std::integer_sequence<int, Q...>) {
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

void blocks8(std::uint32_t* state, const std::uint8_t* const* data, std::size_t blocks) {
  auto load = [](const std::uint32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  };
  auto store = [](std::uint32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  };
  __m256i a = load(state), b = load(state + kLanes);
  __m256i c = load(state + 2 * kLanes), d = load(state + 3 * kLanes);
  for (std::size_t n = 0; n < blocks; ++n) {
    __m256i m[16], r[8];
    for (int half = 0; half < 2; ++half) {
      for (std::size_t i = 0; i < kLanes; ++i)
        r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data[i] + n * 64 + half * 32));
      transpose8(m + 8 * half, r);
    }
    const __m256i a0 = a, b0 = b, c0 = c, d0 = d;
    allSteps(a, b, c, d, m, std::make_integer_sequence<int, 16>{});
    a = _mm256_add_epi32(a, a0);
    b = _mm256_add_epi32(b, b0);
    c = _mm256_add_epi32(c, c0);
    d = _mm256_add_epi32(d, d0);
  }
  store(state, a);
  store(state + kLanes, b);
  store(state + 2 * kLanes, c);
  store(state + 3 * kLanes, d);
}

}  // namespace

Md5MultiKernel md5MultiAvx2() { return {kLanes, blocks8}; }

}  // namespace hashwick
