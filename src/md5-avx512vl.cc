// SPDX-License-Identifier: MIT
// MD5 compression function for processors with AVX-512 F and VL.
//
// One message, one 32-bit lane: the state words live in lane 0 of four XMM
// registers across all blocks. vpternlogd computes each of F, G, H and I in
// one instruction and vprold rotates in one, so a step is four dependent
// operations (function, add, rotate, add) against five for F and I in
// general-purpose registers. The message word and round constant are added
// into the accumulator off the chain. Only lane 0 carries meaning; the
// other lanes hold whatever the loads bring and are never read.
//
// Only 128-bit registers are used: no frequency penalty for wide vectors,
// and no over-aligned stack slots for compilers that cannot provide them.
#if defined(__x86_64__) || defined(_M_X64)

#include <immintrin.h>

#include <cstring>

#include "md5-kernels.h"
#include "md5-rounds.h"

namespace hashwick {

namespace {

// vpternlogd truth tables of F, G, H and I, one per round, with (b, c, d)
// as the (0xF0, 0xCC, 0xAA) operands.
constexpr int kFunction[4] = {
    0xCA,  // F: (b & c) | (~b & d)
    0xE4,  // G: (b & d) | (c & ~d)
    0x96,  // H: b ^ c ^ d
    0x39,  // I: c ^ (b | ~d)
};

// Step I of the schedule in md5-rounds.h. The empty asm keeps the compiler
// from re-associating the sum so that the function result is added before
// the message word: that would put an extra add on the chain.
template <int I>
inline void step(__m128i& a, __m128i b, __m128i c, __m128i d, const std::uint32_t* x) {
  // Named constants: the immediates must be constants even at -O0.
  constexpr int fn = kFunction[I / 16];
  constexpr int s = md5rounds::rotation(I);
  a = _mm_add_epi32(
      a, _mm_cvtsi32_si128(static_cast<int>(x[md5rounds::word(I)] + md5rounds::kConstant[I])));
  __asm__("" : "+v"(a));
  a = _mm_add_epi32(a, _mm_ternarylogic_epi32(b, c, d, fn));
  a = _mm_add_epi32(_mm_rol_epi32(a, s), b);
}

}  // namespace

void md5Blocks_avx512vl(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks) {
  __m128i a = _mm_cvtsi32_si128(static_cast<int>(state[0]));
  __m128i b = _mm_cvtsi32_si128(static_cast<int>(state[1]));
  __m128i c = _mm_cvtsi32_si128(static_cast<int>(state[2]));
  __m128i d = _mm_cvtsi32_si128(static_cast<int>(state[3]));
  for (; blocks != 0; --blocks, data += 64) {
    std::uint32_t x[16];
    std::memcpy(x, data, sizeof x);  // x86 is little-endian, as MD5 is
    const __m128i a0 = a, b0 = b, c0 = c, d0 = d;
    md5rounds::allSteps(a, b, c, d, [&x](auto i, auto& a, auto b, auto c, auto d) {
      step<decltype(i)::value>(a, b, c, d, x);
    });
    a = _mm_add_epi32(a, a0);
    b = _mm_add_epi32(b, b0);
    c = _mm_add_epi32(c, c0);
    d = _mm_add_epi32(d, d0);
  }
  state[0] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(a));
  state[1] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(b));
  state[2] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(c));
  state[3] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(d));
}

}  // namespace hashwick

#endif
