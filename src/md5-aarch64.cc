// SPDX-License-Identifier: MIT
// MD5 compression function arranged for AArch64's general-purpose
// instructions.
//
// One message is a chain of 64 dependent steps; what counts is how many
// operations lie between the word the previous step produced (`b`) and the
// next one. AArch64 has a rotate (ROR), AND with a complemented operand
// (BIC) and OR with one (ORN), so with the terms that do not need `b` added
// first (md5rounds::scalarStep) each step leaves on the chain:
//   F = d ^ (b & (c ^ d))   AND, EOR, ADD, ROR, ADD  5
//   G = (b & d) + (c & ~d)  AND, ADD, ROR, ADD       4
//   H = b ^ (c ^ d)         EOR, ADD, ROR, ADD       4
//   I = c ^ (b | ~d)        ORN, EOR, ADD, ROR, ADD  5
//
// Left alone, GCC re-associates each step's sum so that the message word
// and constant are added after the round function, one more ADD on the
// chain of F, H and I; an empty asm statement makes the partial sum opaque
// and keeps the order. It emits no instruction.
#if defined(__aarch64__)

#include "md5-kernels.h"
#include "md5-rounds.h"

namespace hashwick {

void md5Blocks_aarch64(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks) {
  md5rounds::scalarBlocks(state, data, blocks, [](std::uint32_t& sum) { __asm__("" : "+r"(sum)); });
}

}  // namespace hashwick

#endif
