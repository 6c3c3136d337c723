// SPDX-License-Identifier: MIT
// The fixed schedule of MD5's 64 steps (RFC 1321), for cores that unroll
// the steps at compile time: which message word each step adds, its
// additive constant and its rotation; the routine that runs the steps in
// order; and the block loop of the cores that keep the state in four
// integers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace hashwick::md5rounds {

inline constexpr std::uint32_t kConstant[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Message word of step i: i, 1 + 5i, 5 + 3i and 7i (mod 16) in rounds 1 to 4.
constexpr int word(int i) {
  switch (i / 16) {
    case 0:
      return i;
    case 1:
      return (1 + 5 * i) % 16;
    case 2:
      return (5 + 3 * i) % 16;
    default:
      return (7 * i) % 16;
  }
}

constexpr int rotation(int i) {
  constexpr int kRotations[4][4] = {
      {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  return kRotations[i / 16][i % 4];
}

// Runs the 64 steps on the state words a, b, c and d, whose roles rotate
// from one step to the next: step(std::integral_constant<int, I>{}, a, b,
// c, d) is step I and updates its second argument. W is whatever a core
// keeps a state word in (an integer, a vector, an array of vectors).
template <class W, class Step>
inline void allSteps(W& a, W& b, W& c, W& d, Step&& step) {
  [&]<int... Q>(std::integer_sequence<int, Q...>) {
    ((step(std::integral_constant<int, 4 * Q>{}, a, b, c, d),
      step(std::integral_constant<int, 4 * Q + 1>{}, d, a, b, c),
      step(std::integral_constant<int, 4 * Q + 2>{}, c, d, a, b),
      step(std::integral_constant<int, 4 * Q + 3>{}, b, c, d, a)),
     ...);
  }(std::make_integer_sequence<int, 16>{});
}

// Step I of a core that keeps the state in four 32-bit integers, on the
// block's sixteen message words x: a = b + rotl(a + f(b, c, d) + x[k] + t,
// s), with the terms added in order of readiness. All that does not need
// `b` (the word the step before produced) goes into `a` first: the message
// word and constant, and G's half (c & ~d) (G's halves have no common set
// bit, so its OR is an ADD). `settle(a)` then marks that sum done, for a
// core whose compiler would otherwise add those terms after f; `b` comes
// last.
template <int I, class Settle>
inline void scalarStep(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                       const std::uint32_t* x, Settle settle) {
  a += x[word(I)] + kConstant[I];
  if constexpr (I >= 16 && I < 32) a += c & ~d;
  settle(a);
  if constexpr (I < 16) {  // F
    a += d ^ (b & (c ^ d));
  } else if constexpr (I < 32) {  // G's other half
    a += b & d;
  } else if constexpr (I < 48) {  // H
    a += b ^ (c ^ d);
  } else {  // I
    a += c ^ (b | ~d);
  }
  a = std::rotl(a, rotation(I)) + b;
}

// The block loop of a core that keeps the state in four 32-bit integers,
// its steps scalarStep's with `settle`.
template <class Settle>
inline void scalarBlocks(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks,
                         Settle settle) {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks != 0; --blocks, data += 64) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) {  // MD5's words are little-endian
      // (Through a scalar: a copy into the array itself would be checked
      // against its size in a fortified build, which keeps the array in
      // memory.)
      std::uint32_t word;
      std::memcpy(&word, data + 4 * i, sizeof word);
      if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
      x[i] = word;
    }
    const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
    allSteps(a, b, c, d, [&](auto i, auto& a, auto b, auto c, auto d) {
      scalarStep<decltype(i)::value>(a, b, c, d, x, settle);
    });
    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

}  // namespace hashwick::md5rounds
