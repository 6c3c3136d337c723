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

#include "md5-kernels.h"
#include "md5-rounds.h"

namespace hashwick {

namespace {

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

void md5Blocks_portable(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks) {
  md5rounds::scalarBlocks(state, data, blocks,
                          [](auto i, auto& a, auto b, auto c, auto d, const std::uint32_t* x) {
                            step<decltype(i)::value>(a, b, c, d, x);
                          });
}

}  // namespace hashwick
