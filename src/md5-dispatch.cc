// The single place that picks the MD5 kernels for this CPU.
#include <vector>

#include "cpu.h"
#include "md5-multi.h"
#include "md5.h"

namespace hashwick {

#if HASHWICK_X86_VARIANTS
void md5BlocksAvx512(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks);
#endif

namespace {

std::vector<Md5Variant> detectVariants() {
  std::vector<Md5Variant> variants{{"portable", md5BlocksPortable}};
#if HASHWICK_X86_VARIANTS
  const CpuFeatures& cpu = cpuFeatures();
  if (cpu.avx512f && cpu.avx512vl) variants.push_back({"avx512", md5BlocksAvx512});
#endif
  return variants;
}

}  // namespace

std::span<const Md5Variant> md5Variants() {
  static const std::vector<Md5Variant> variants = detectVariants();
  return variants;
}

// The fastest single-stream variant is the last one listed; a build can pin
// the portable one to measure it inside the whole command.
Md5BlocksFn md5Blocks() {
#if HASHWICK_FORCE_PORTABLE
  return md5BlocksPortable;
#else
  static const Md5BlocksFn chosen = md5Variants().back().blocks;
  return chosen;
#endif
}

// The multi-buffer kernel, chosen on its own: its best variant need not be
// the best single-stream one.
Md5MultiKernel md5MultiKernel() {
  static const Md5MultiKernel chosen = [] {
#if HASHWICK_X86_VARIANTS && !HASHWICK_FORCE_PORTABLE
    const CpuFeatures& cpu = cpuFeatures();
    if (cpu.avx512f) return md5MultiAvx512();
    if (cpu.avx2) return md5MultiAvx2();
#endif
    return md5MultiPortable();
  }();
  return chosen;
}

}  // namespace hashwick
