// What the processor can do, read once: the input to every choice between
// instruction-set variants.
#pragma once

namespace hashwick {

struct CpuFeatures {
  bool bmi1 = false;
  bool avx2 = false;
  bool avx512f = false;
  bool avx512vl = false;
  bool avx512bw = false;
};

const CpuFeatures& cpuFeatures();

}  // namespace hashwick
