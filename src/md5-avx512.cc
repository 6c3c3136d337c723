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

namespace hashwick {

namespace {

// vpternlogd truth tables with (b, c, d) as the (0xF0, 0xCC, 0xAA) operands.
constexpr int kF = 0xCA;  // (b & c) | (~b & d)
constexpr int kG = 0xE4;  // (b & d) | (c & ~d)
constexpr int kH = 0x96;  // b ^ c ^ d
constexpr int kI = 0x39;  // c ^ (b | ~d)

}  // namespace

// The empty asm keeps the compiler from re-associating the sum so that the
// function result is added before the message word: that would put an
// extra add on the chain.
#define HW_STEP(fn, a, b, c, d, k, t, s)                                 \
  a = _mm_add_epi32(a, _mm_cvtsi32_si128(static_cast<int>(x[k] + (t)))); \
  __asm__("" : "+v"(a));                                                 \
  a = _mm_add_epi32(a, _mm_ternarylogic_epi32(b, c, d, fn));             \
  a = _mm_add_epi32(_mm_rol_epi32(a, s), b)

void md5BlocksAvx512(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks) {
  __m128i a = _mm_cvtsi32_si128(static_cast<int>(state[0]));
  __m128i b = _mm_cvtsi32_si128(static_cast<int>(state[1]));
  __m128i c = _mm_cvtsi32_si128(static_cast<int>(state[2]));
  __m128i d = _mm_cvtsi32_si128(static_cast<int>(state[3]));
  for (; blocks != 0; --blocks, data += 64) {
    std::uint32_t x[16];
    std::memcpy(x, data, sizeof x);  // x86 is little-endian, as MD5 is
    const __m128i a0 = a, b0 = b, c0 = c, d0 = d;

    HW_STEP(kF, a, b, c, d, 0, 0xd76aa478, 7);
    HW_STEP(kF, d, a, b, c, 1, 0xe8c7b756, 12);
    HW_STEP(kF, c, d, a, b, 2, 0x242070db, 17);
    HW_STEP(kF, b, c, d, a, 3, 0xc1bdceee, 22);
    HW_STEP(kF, a, b, c, d, 4, 0xf57c0faf, 7);
    HW_STEP(kF, d, a, b, c, 5, 0x4787c62a, 12);
    HW_STEP(kF, c, d, a, b, 6, 0xa8304613, 17);
    HW_STEP(kF, b, c, d, a, 7, 0xfd469501, 22);
    HW_STEP(kF, a, b, c, d, 8, 0x698098d8, 7);
    HW_STEP(kF, d, a, b, c, 9, 0x8b44f7af, 12);
    HW_STEP(kF, c, d, a, b, 10, 0xffff5bb1, 17);
    HW_STEP(kF, b, c, d, a, 11, 0x895cd7be, 22);
    HW_STEP(kF, a, b, c, d, 12, 0x6b901122, 7);
    HW_STEP(kF, d, a, b, c, 13, 0xfd987193, 12);
    HW_STEP(kF, c, d, a, b, 14, 0xa679438e, 17);
    HW_STEP(kF, b, c, d, a, 15, 0x49b40821, 22);

    HW_STEP(kG, a, b, c, d, 1, 0xf61e2562, 5);
    HW_STEP(kG, d, a, b, c, 6, 0xc040b340, 9);
    HW_STEP(kG, c, d, a, b, 11, 0x265e5a51, 14);
    HW_STEP(kG, b, c, d, a, 0, 0xe9b6c7aa, 20);
    HW_STEP(kG, a, b, c, d, 5, 0xd62f105d, 5);
    HW_STEP(kG, d, a, b, c, 10, 0x02441453, 9);
    HW_STEP(kG, c, d, a, b, 15, 0xd8a1e681, 14);
    HW_STEP(kG, b, c, d, a, 4, 0xe7d3fbc8, 20);
    HW_STEP(kG, a, b, c, d, 9, 0x21e1cde6, 5);
    HW_STEP(kG, d, a, b, c, 14, 0xc33707d6, 9);
    HW_STEP(kG, c, d, a, b, 3, 0xf4d50d87, 14);
    HW_STEP(kG, b, c, d, a, 8, 0x455a14ed, 20);
    HW_STEP(kG, a, b, c, d, 13, 0xa9e3e905, 5);
    HW_STEP(kG, d, a, b, c, 2, 0xfcefa3f8, 9);
    HW_STEP(kG, c, d, a, b, 7, 0x676f02d9, 14);
    HW_STEP(kG, b, c, d, a, 12, 0x8d2a4c8a, 20);

    HW_STEP(kH, a, b, c, d, 5, 0xfffa3942, 4);
    HW_STEP(kH, d, a, b, c, 8, 0x8771f681, 11);
    HW_STEP(kH, c, d, a, b, 11, 0x6d9d6122, 16);
    HW_STEP(kH, b, c, d, a, 14, 0xfde5380c, 23);
    HW_STEP(kH, a, b, c, d, 1, 0xa4beea44, 4);
    HW_STEP(kH, d, a, b, c, 4, 0x4bdecfa9, 11);
    HW_STEP(kH, c, d, a, b, 7, 0xf6bb4b60, 16);
    HW_STEP(kH, b, c, d, a, 10, 0xbebfbc70, 23);
    HW_STEP(kH, a, b, c, d, 13, 0x289b7ec6, 4);
    HW_STEP(kH, d, a, b, c, 0, 0xeaa127fa, 11);
    HW_STEP(kH, c, d, a, b, 3, 0xd4ef3085, 16);
    HW_STEP(kH, b, c, d, a, 6, 0x04881d05, 23);
    HW_STEP(kH, a, b, c, d, 9, 0xd9d4d039, 4);
    HW_STEP(kH, d, a, b, c, 12, 0xe6db99e5, 11);
    HW_STEP(kH, c, d, a, b, 15, 0x1fa27cf8, 16);
    HW_STEP(kH, b, c, d, a, 2, 0xc4ac5665, 23);

    HW_STEP(kI, a, b, c, d, 0, 0xf4292244, 6);
    HW_STEP(kI, d, a, b, c, 7, 0x432aff97, 10);
    HW_STEP(kI, c, d, a, b, 14, 0xab9423a7, 15);
    HW_STEP(kI, b, c, d, a, 5, 0xfc93a039, 21);
    HW_STEP(kI, a, b, c, d, 12, 0x655b59c3, 6);
    HW_STEP(kI, d, a, b, c, 3, 0x8f0ccc92, 10);
    HW_STEP(kI, c, d, a, b, 10, 0xffeff47d, 15);
    HW_STEP(kI, b, c, d, a, 1, 0x85845dd1, 21);
    HW_STEP(kI, a, b, c, d, 8, 0x6fa87e4f, 6);
    HW_STEP(kI, d, a, b, c, 15, 0xfe2ce6e0, 10);
    HW_STEP(kI, c, d, a, b, 6, 0xa3014314, 15);
    HW_STEP(kI, b, c, d, a, 13, 0x4e0811a1, 21);
    HW_STEP(kI, a, b, c, d, 4, 0xf7537e82, 6);
    HW_STEP(kI, d, a, b, c, 11, 0xbd3af235, 10);
    HW_STEP(kI, c, d, a, b, 2, 0x2ad7d2bb, 15);
    HW_STEP(kI, b, c, d, a, 9, 0xeb86d391, 21);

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

#undef HW_STEP

}  // namespace hashwick

#endif
