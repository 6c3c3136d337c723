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
  static constexpr std::size_t kLanes = 4;

  static Vec load(const std::uint32_t* p) { return vld1q_u32(p); }
  static void store(std::uint32_t* p, Vec v) { vst1q_u32(p, v); }
  static Vec splat(std::uint32_t x) { return vdupq_n_u32(x); }
  // GCC re-associates a step's additions so that the message word and
  // constant come after the round function, one more add on the chain; the
  // empty asm statement makes each sum opaque and keeps the block loop's
  // order. It emits no instruction.
  static Vec add(Vec x, Vec y) {
    Vec sum = vaddq_u32(x, y);
    __asm__("" : "+w"(sum));
    return sum;
  }

  template <int I>
  static Vec mix(Vec b, Vec c, Vec d) {
    if constexpr (I < 16) {  // (b & c) | (~b & d)
      return vbslq_u32(b, c, d);
    } else if constexpr (I < 32) {  // (b & d) | (c & ~d)
      return vbslq_u32(d, b, c);
    } else if constexpr (I < 48) {  // b ^ c ^ d
      return veorq_u32(b, veorq_u32(c, d));
    } else {  // c ^ (b | ~d)
      return veorq_u32(c, vornq_u32(b, d));
    }
  }

  template <int S>
  static Vec rotl(Vec x) {
    if constexpr (S == 16)
      return vreinterpretq_u32_u16(vrev32q_u16(vreinterpretq_u16_u32(x)));
    else
      return vsriq_n_u32(vshlq_n_u32(x, S), x, 32 - S);
  }

  // Each 16-byte quarter of the four blocks is a 4x4 matrix of words, one
  // row per lane; transposed, m[w] holds word w of every lane.
  static void loadTransposed(Vec m[16], const std::uint8_t* const* data, std::size_t offset) {
    for (int q = 0; q < 4; ++q) {
      Vec r[4];
      for (int i = 0; i < 4; ++i) r[i] = vreinterpretq_u32_u8(vld1q_u8(data[i] + offset + 16 * q));
      // Words 0-1 and 2-3 of lanes (0, 1) and (2, 3) interleaved.
      const uint32x4x2_t lo = vtrnq_u32(r[0], r[1]);  // {a0 b0 a2 b2}, {a1 b1 a3 b3}
      const uint32x4x2_t hi = vtrnq_u32(r[2], r[3]);  // {c0 d0 c2 d2}, {c1 d1 c3 d3}
      auto low = [](Vec x, Vec y) {
        return vreinterpretq_u32_u64(
            vzip1q_u64(vreinterpretq_u64_u32(x), vreinterpretq_u64_u32(y)));
      };
      auto high = [](Vec x, Vec y) {
        return vreinterpretq_u32_u64(
            vzip2q_u64(vreinterpretq_u64_u32(x), vreinterpretq_u64_u32(y)));
      };
      m[4 * q] = low(lo.val[0], hi.val[0]);       // a0 b0 c0 d0
      m[4 * q + 1] = low(lo.val[1], hi.val[1]);   // a1 b1 c1 d1
      m[4 * q + 2] = high(lo.val[0], hi.val[0]);  // a2 b2 c2 d2
      m[4 * q + 3] = high(lo.val[1], hi.val[1]);  // a3 b3 c3 d3
    }
  }
};

}  // namespace

Md5MultiFn md5MultiBlocksFor_neon(int groups) {
  return md5simd::blocksFor<Neon, Md5Isa::neon>(groups);
}

}  // namespace hashwick

#endif
