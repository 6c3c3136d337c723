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

namespace {

std::vector<Md5MultiVariant> detectMultiVariants() {
  std::vector<Md5MultiVariant> variants{{"portable", md5MultiPortable()}};
#if HASHWICK_X86_VARIANTS
  const CpuFeatures& cpu = cpuFeatures();
  if (cpu.avx2) variants.push_back({"avx2", md5MultiAvx2()});
  if (cpu.avx512f) variants.push_back({"avx512", md5MultiAvx512()});
#endif
  return variants;
}

}  // namespace

std::span<const Md5MultiVariant> md5MultiVariants() {
  static const std::vector<Md5MultiVariant> variants = detectMultiVariants();
  return variants;
}

// The multi-buffer kernel, chosen on its own: the one with the most lanes,
// listed last.
Md5MultiKernel md5MultiKernel() {
#if HASHWICK_FORCE_PORTABLE
  return md5MultiPortable();
#else
  static const Md5MultiKernel chosen = md5MultiVariants().back().kernel;
  return chosen;
#endif
}

}  // namespace hashwick
