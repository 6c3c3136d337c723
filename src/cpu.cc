// SPDX-License-Identifier: MIT
#include "cpu.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>

#include <cstring>
#endif

namespace hashwick {

namespace {

// Asks the processor once what it is and keeps the answer for the whole run: the first call of
// cpuFeatures runs detect, which passes the leaf 1 signature through decodeCpuSignature. An x86-64
// build by a compiler other than GCC or Clang sets only the architecture, so its vector flags stay
// false.
CpuFeatures detect() {
  CpuFeatures f;
#if defined(__x86_64__) || defined(_M_X64)
  f.arch = CpuArch::X86_64;
#elif defined(__aarch64__) || defined(_M_ARM64)
  f.arch = CpuArch::Aarch64;
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
    char id[12];
    // The vendor's name lies in EBX, EDX, ECX, in that order, with no terminating zero.
    std::memcpy(id, &ebx, 4);
    std::memcpy(id + 4, &edx, 4);
    std::memcpy(id + 8, &ecx, 4);
    if (std::memcmp(id, "GenuineIntel", 12) == 0) f.vendor = CpuVendor::Intel;
    if (std::memcmp(id, "AuthenticAMD", 12) == 0) f.vendor = CpuVendor::Amd;
  }
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) decodeCpuSignature(eax, f.family, f.model);
  __builtin_cpu_init();
  f.avx2 = __builtin_cpu_supports("avx2");
  f.avx512f = __builtin_cpu_supports("avx512f");
  f.avx512vl = __builtin_cpu_supports("avx512vl");
#endif
  return f;
}

}  // namespace

void decodeCpuSignature(unsigned signature, unsigned& family, unsigned& model) {
  // The extended family counts only from base family 15, the extended
  // model from base family 6 or 15.
  const unsigned base = (signature >> 8) & 0xf;
  family = base == 0xf ? base + ((signature >> 20) & 0xff) : base;
  model = (signature >> 4) & 0xf;
  // Shifting by 12, not 16, leaves the extended model in the high four bits: 0x00B40F40 gives
  // family 0xf + 0xb = 0x1a and model 0x40 | 4 = 0x44.
  if (base == 0xf || base == 6) model |= (signature >> 12) & 0xf0;
}

const CpuFeatures& cpuFeatures() {
  static const CpuFeatures features = detect();
  return features;
}

}  // namespace hashwick
