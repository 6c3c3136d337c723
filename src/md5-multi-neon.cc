// SPDX-License-Identifier: MIT
// Four MD5 lanes in the 32-bit elements of a NEON register, in one, two or
// four independent groups interleaved step by step.
//
// NEON does F and G in one bit-select instruction each (BSL and its forms
// BIT and BIF) and I with an OR-NOT (ORN) and an EOR; it has no rotate, so
// a rotation is a shift left and a shift right that inserts (SHL, SRI),
// except by 16, which swaps the halves of each word (REV32).
//
// Why four groups: one group's step is a chain of about five dependent
// vector operations (mix, add, two for the rotation, add), each taking 2 or
// 3 cycles on common cores, so 10 to 15 cycles; its eight or so
// instructions issue in about 4 cycles on the usual two vector pipes. One
// group leaves the pipes idle most of the time, two about half of it; four
// keep them about full and their state still fits in the 32 registers (see
// bench/README.md, "Why each kernel is picked", for the figures).
#if defined(__aarch64__)

#include <arm_neon.h>

#include "md5-kernels.h"
#include "md5-multi-simd.h"

namespace hashwick {

namespace {

struct Neon {
  using Vec = uint32x4_t;

  // GCC re-associates a step's additions so that the message word and
  // constant come after the round function, one more add on the chain; the
  // empty asm statement makes each sum opaque and keeps the block loop's
  // order. It emits no instruction.
  static void settle(Vec& sum) { __asm__("" : "+w"(sum)); }

  template <int I>
  static Vec mix(Vec b, Vec c, Vec d) {
    if constexpr (I < 16)  // (b & c) | (~b & d)
      return vbslq_u32(b, c, d);
    else if constexpr (I < 32)  // (b & d) | (c & ~d)
      return vbslq_u32(d, b, c);
    else if constexpr (I < 48)  // b ^ c ^ d
      return veorq_u32(b, veorq_u32(c, d));
    else  // c ^ (b | ~d)
      return veorq_u32(c, vornq_u32(b, d));
  }

  template <int S>
  static Vec rotl(Vec x) {
    if constexpr (S == 16)
      return vreinterpretq_u32_u16(vrev32q_u16(vreinterpretq_u16_u32(x)));
    else
      return vsriq_n_u32(vshlq_n_u32(x, S), x, 32 - S);
  }
};

}  // namespace

Md5MultiFn md5MultiBlocksFor_neon(int groups) {
  return md5simd::blocksFor<Neon, Md5Isa::neon>(groups);
}

}  // namespace hashwick

#endif
