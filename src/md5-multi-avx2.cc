// SPDX-License-Identifier: MIT
// Eight MD5 lanes in the 32-bit elements of AVX2 registers, or two
// independent groups of eight interleaved step by step, for cores where one
// group's chain of dependent instructions leaves the vector units idle.
// The block loop's plain vector operations are all it needs.
#include "md5-kernels.h"
#include "md5-multi-simd.h"

namespace hashwick {

namespace {

struct Avx2 {
  using Vec = std::uint32_t __attribute__((vector_size(32)));
};

}  // namespace

Md5MultiFn md5MultiBlocksFor_avx2(int groups) {
  return md5simd::blocksFor<Avx2, Md5Isa::avx2>(groups);
}

}  // namespace hashwick
