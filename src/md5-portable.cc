// SPDX-License-Identifier: MIT
// Portable MD5 compression function (RFC 1321), arranged for a short
// dependency chain.
//
// One message is a chain of 64 steps, each needing the word the previous
// step produced (`b` below), so the speed is set by how many operations lie
// between that word and the next one. Everything that does not depend on it
// is added into the accumulator first, so the out-of-order core computes it
// while the previous step is still in flight:
// - the message word and the round constant;
// - in G, the half (c & ~d): G = (b & d) | (c & ~d) has halves with no
//   common set bit, so the OR is an ADD and the halves can be added apart;
// - in H and I, the part built from c and d alone.
// What remains on the chain: F 5 operations, G 4, H 4, I 5.
#include <bit>
#include <cstring>

#include "md5-kernels.h"

namespace hashwick {

namespace {

inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

// a = b + rotl(a + f + x[k] + t, s), with the terms added in order of
// readiness: the message word and constant first, `b` last.
#define HW_F(a, b, c, d, k, t, s) \
  a += x[k] + (t);                \
  a += d ^ (b & (c ^ d));         \
  a = std::rotl(a, s) + b

#define HW_G(a, b, c, d, k, t, s) \
  a += x[k] + (t);                \
  a += c & ~d;                    \
  a += b & d;                     \
  a = std::rotl(a, s) + b

#define HW_H(a, b, c, d, k, t, s) \
  a += x[k] + (t);                \
  a += b ^ (c ^ d);               \
  a = std::rotl(a, s) + b

#define HW_I(a, b, c, d, k, t, s) \
  a += x[k] + (t);                \
  a += c ^ (b | ~d);              \
  a = std::rotl(a, s) + b

}  // namespace

void md5BlocksPortable(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks) {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks != 0; --blocks, data += 64) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load32(data + 4 * i);
    const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    HW_F(a, b, c, d, 0, 0xd76aa478, 7);
    HW_F(d, a, b, c, 1, 0xe8c7b756, 12);
    HW_F(c, d, a, b, 2, 0x242070db, 17);
    HW_F(b, c, d, a, 3, 0xc1bdceee, 22);
    HW_F(a, b, c, d, 4, 0xf57c0faf, 7);
    HW_F(d, a, b, c, 5, 0x4787c62a, 12);
    HW_F(c, d, a, b, 6, 0xa8304613, 17);
    HW_F(b, c, d, a, 7, 0xfd469501, 22);
    HW_F(a, b, c, d, 8, 0x698098d8, 7);
    HW_F(d, a, b, c, 9, 0x8b44f7af, 12);
    HW_F(c, d, a, b, 10, 0xffff5bb1, 17);
    HW_F(b, c, d, a, 11, 0x895cd7be, 22);
    HW_F(a, b, c, d, 12, 0x6b901122, 7);
    HW_F(d, a, b, c, 13, 0xfd987193, 12);
    HW_F(c, d, a, b, 14, 0xa679438e, 17);
    HW_F(b, c, d, a, 15, 0x49b40821, 22);

    HW_G(a, b, c, d, 1, 0xf61e2562, 5);
    HW_G(d, a, b, c, 6, 0xc040b340, 9);
    HW_G(c, d, a, b, 11, 0x265e5a51, 14);
    HW_G(b, c, d, a, 0, 0xe9b6c7aa, 20);
    HW_G(a, b, c, d, 5, 0xd62f105d, 5);
    HW_G(d, a, b, c, 10, 0x02441453, 9);
    HW_G(c, d, a, b, 15, 0xd8a1e681, 14);
    HW_G(b, c, d, a, 4, 0xe7d3fbc8, 20);
    HW_G(a, b, c, d, 9, 0x21e1cde6, 5);
    HW_G(d, a, b, c, 14, 0xc33707d6, 9);
    HW_G(c, d, a, b, 3, 0xf4d50d87, 14);
    HW_G(b, c, d, a, 8, 0x455a14ed, 20);
    HW_G(a, b, c, d, 13, 0xa9e3e905, 5);
    HW_G(d, a, b, c, 2, 0xfcefa3f8, 9);
    HW_G(c, d, a, b, 7, 0x676f02d9, 14);
    HW_G(b, c, d, a, 12, 0x8d2a4c8a, 20);

    HW_H(a, b, c, d, 5, 0xfffa3942, 4);
    HW_H(d, a, b, c, 8, 0x8771f681, 11);
    HW_H(c, d, a, b, 11, 0x6d9d6122, 16);
    HW_H(b, c, d, a, 14, 0xfde5380c, 23);
    HW_H(a, b, c, d, 1, 0xa4beea44, 4);
    HW_H(d, a, b, c, 4, 0x4bdecfa9, 11);
    HW_H(c, d, a, b, 7, 0xf6bb4b60, 16);
    HW_H(b, c, d, a, 10, 0xbebfbc70, 23);
    HW_H(a, b, c, d, 13, 0x289b7ec6, 4);
    HW_H(d, a, b, c, 0, 0xeaa127fa, 11);
    HW_H(c, d, a, b, 3, 0xd4ef3085, 16);
    HW_H(b, c, d, a, 6, 0x04881d05, 23);
    HW_H(a, b, c, d, 9, 0xd9d4d039, 4);
    HW_H(d, a, b, c, 12, 0xe6db99e5, 11);
    HW_H(c, d, a, b, 15, 0x1fa27cf8, 16);
    HW_H(b, c, d, a, 2, 0xc4ac5665, 23);

    HW_I(a, b, c, d, 0, 0xf4292244, 6);
    HW_I(d, a, b, c, 7, 0x432aff97, 10);
    HW_I(c, d, a, b, 14, 0xab9423a7, 15);
    HW_I(b, c, d, a, 5, 0xfc93a039, 21);
    HW_I(a, b, c, d, 12, 0x655b59c3, 6);
    HW_I(d, a, b, c, 3, 0x8f0ccc92, 10);
    HW_I(c, d, a, b, 10, 0xffeff47d, 15);
    HW_I(b, c, d, a, 1, 0x85845dd1, 21);
    HW_I(a, b, c, d, 8, 0x6fa87e4f, 6);
    HW_I(d, a, b, c, 15, 0xfe2ce6e0, 10);
    HW_I(c, d, a, b, 6, 0xa3014314, 15);
    HW_I(b, c, d, a, 13, 0x4e0811a1, 21);
    HW_I(a, b, c, d, 4, 0xf7537e82, 6);
    HW_I(d, a, b, c, 11, 0xbd3af235, 10);
    HW_I(c, d, a, b, 2, 0x2ad7d2bb, 15);
    HW_I(b, c, d, a, 9, 0xeb86d391, 21);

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

#undef HW_F
#undef HW_G
#undef HW_H
#undef HW_I

}  // namespace hashwick
