// SPDX-License-Identifier: MIT
// Sixteen MD5 lanes in the 32-bit elements of AVX-512 registers, or two
// independent groups of sixteen interleaved step by step. Each of F, G, H
// and I is one ternary-logic instruction, and the compiler makes each
// rotation of the block loop one vprold, so a step is six instructions for
// sixteen messages and a broadcast of its constant.
//
// One group is a chain of dependent instructions, as a single message is:
// where simple vector operations take two cycles, a second group fills the
// cycles the first waits for (the figures: bench/README.md, "Why each
// kernel is picked").

#include <immintrin.h>

#include "md5-kernels.h"
#include "md5-multi-simd.h"

namespace hashwick {

namespace {

struct Avx512 {
  using Vec = std::uint32_t __attribute__((vector_size(64)));

  // Truth-table immediates with b, c, d as 0xf0, 0xcc, 0xaa.
  template <int I>
  static Vec mix(Vec b, Vec c, Vec d) {
    constexpr int kTable = I < 16 ? 0xca : I < 32 ? 0xe4 : I < 48 ? 0x96 : 0x39;
    return (Vec)_mm512_ternarylogic_epi32((__m512i)b, (__m512i)c, (__m512i)d, kTable);
  }
};

}  // namespace

Md5MultiFn md5MultiBlocksFor_avx512(int groups) {
  return md5simd::blocksFor<Avx512, Md5Isa::avx512>(groups);
}

}  // namespace hashwick
