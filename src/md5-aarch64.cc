// SPDX-License-Identifier: MIT
// MD5 compression function arranged for AArch64's general-purpose
// instructions.
//
// One message is a chain of 64 dependent steps; what counts is how many
// operations lie between the word the previous step produced (`b`) and the
// next one. AArch64 has a rotate (ROR), AND with a complemented operand
// (BIC) and OR with one (ORN), so with everything that does not need `b`
// added into the accumulator first (the message word and constant, the
// (c & ~d) half of G) each step leaves on the chain:
//   F = d ^ (b & (c ^ d))   AND, EOR, ADD, ROR, ADD  5
//   G = (b & d) + (c & ~d)  AND, ADD, ROR, ADD       4
//   H = b ^ (c ^ d)         EOR, ADD, ROR, ADD       4
//   I = c ^ (b | ~d)        ORN, EOR, ADD, ROR, ADD  5
// (G's halves have no common set bit, so its OR is an ADD.)
//
// Left alone, GCC re-associates each step's sum so that the message word
// and constant are added after the round function, one more ADD on the
// chain of F, H and I; an empty asm statement makes the partial sum opaque
// and keeps the order. It emits no instruction.
#if defined(__aarch64__)

#include <bit>

#include "md5-kernels.h"
#include "md5-rounds.h"

namespace hashwick {

namespace {

template <int I>
inline void step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                 const std::uint32_t* x) {
  a += x[md5rounds::word(I)] + md5rounds::kConstant[I];
  if constexpr (I >= 16 && I < 32) a += c & ~d;  // BIC, off the chain
  __asm__("" : "+r"(a));
  if constexpr (I < 16) {
    a += d ^ (b & (c ^ d));
  } else if constexpr (I < 32) {
    a += b & d;
  } else if constexpr (I < 48) {
    a += b ^ (c ^ d);
  } else {
    a += c ^ (b | ~d);  // ORN
  }
  a = std::rotl(a, md5rounds::rotation(I)) + b;
}

}  // namespace

void md5Blocks_aarch64(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks) {
  md5rounds::scalarBlocks(state, data, blocks,
                          [](auto i, auto& a, auto b, auto c, auto d, const std::uint32_t* x) {
                            step<decltype(i)::value>(a, b, c, d, x);
                          });
}

}  // namespace hashwick

#endif
