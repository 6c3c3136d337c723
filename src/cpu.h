// SPDX-License-Identifier: MIT
// What the processor is and what it can do, read once: the input to every
// choice between instruction-set variants.
#pragma once

namespace hashwick {

enum class CpuArch { Other, X86_64, Aarch64 };
enum class CpuVendor { Other, Intel, Amd };

struct CpuFeatures {
  // The instruction set the build targets.
  CpuArch arch = CpuArch::Other;

  // Which processor: the vendor, and the family and model as the vendors
  // number them (base and extended fields combined, e.g. family 0x1a).
  CpuVendor vendor = CpuVendor::Other;
  unsigned family = 0;
  unsigned model = 0;

  // What an x86-64 processor can run (with the operating system's support
  // for the registers). AArch64 needs no flags: NEON is part of its base.
  bool avx2 = false;
  bool avx512f = false;
  bool avx512vl = false;
};

const CpuFeatures& cpuFeatures();

// The family and model in a processor signature (CPUID leaf 1, EAX), with
// the extended fields added where they count.
void decodeCpuSignature(unsigned signature, unsigned& family, unsigned& model);

}  // namespace hashwick
