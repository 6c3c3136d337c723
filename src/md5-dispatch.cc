// The single place that picks the MD5 block function for this CPU.
#include "md5.h"

namespace hashwick {

Md5BlocksFn md5Blocks() {
  static const Md5BlocksFn chosen = md5BlocksPortable;
  return chosen;
}

}  // namespace hashwick

// The multi-buffer kernel, chosen on its own: its best variant need not be
// the best single-stream one.
#include "cpu.h"
#include "md5-multi.h"

namespace hashwick {

Md5MultiKernel md5MultiKernel() {
  static const Md5MultiKernel chosen = [] {
#ifdef HASHWICK_X86_KERNELS
    const CpuFeatures& cpu = cpuFeatures();
    if (cpu.avx512f) return md5MultiAvx512();
    if (cpu.avx2) return md5MultiAvx2();
#endif
    return md5MultiPortable();
  }();
  return chosen;
}

}  // namespace hashwick
