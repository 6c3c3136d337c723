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
#include "md5-rounds.h"

namespace hashwick {

namespace {

inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

// Step I: a = b + rotl(a + f(b, c, d) + x[k] + t, s), with the terms added
// in order of readiness: the message word and constant first, `b` last.
template <int I>
inline void step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                 const std::uint32_t* x) {
  a += x[md5rounds::word(I)] + md5rounds::kConstant[I];
  if constexpr (I < 16) {  // F
    a += d ^ (b & (c ^ d));
  } else if constexpr (I < 32) {  // G, its halves added apart
    a += c & ~d;
    a += b & d;
  } else if constexpr (I < 48) {  // H
    a += b ^ (c ^ d);
  } else {  // I
    a += c ^ (b | ~d);
  }
  a = std::rotl(a, md5rounds::rotation(I)) + b;
}

}  // namespace

void md5BlocksPortable(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks) {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks != 0; --blocks, data += 64) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load32(data + 4 * i);
    const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
    md5rounds::allSteps(a, b, c, d, [&x](auto i, auto& a, auto b, auto c, auto d) {
      step<decltype(i)::value>(a, b, c, d, x);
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

}  // namespace hashwick
