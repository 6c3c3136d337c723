// SPDX-License-Identifier: MIT
// Prints the processor as hashwick sees it and the MD5 kernels this build
// picks on it (bench/compare.sh records them beside its timings).
#include <cstdio>

#include "cpu.h"
#include "md5-multi.h"
#include "md5.h"

int main() {
  using namespace hashwick;
  const CpuFeatures& cpu = cpuFeatures();
  const char* vendor = cpu.vendor == CpuVendor::Intel ? "Intel"
                       : cpu.vendor == CpuVendor::Amd ? "AMD"
                                                      : "other";
  const char* arch = cpu.arch == CpuArch::X86_64    ? "x86-64 "
                     : cpu.arch == CpuArch::Aarch64 ? "aarch64 "
                                                    : "";
  std::printf("cpu: %s%s family 0x%x model 0x%x%s%s%s\n", arch, vendor, cpu.family, cpu.model,
              cpu.avx2 ? " avx2" : "", cpu.avx512f ? " avx512f" : "",
              cpu.avx512vl ? " avx512vl" : "");

  std::printf("md5:");
  for (const Md5Variant& v : md5Variants())
    std::printf(" %.*s%s", int(v.name.size()), v.name.data(), v.blocks == md5Blocks() ? "*" : "");
  const Md5MultiKernel chosen = md5MultiKernel();
  std::printf("\nmd5 multi-buffer:");
  for (const Md5MultiVariant& v : md5MultiVariants())
    std::printf(" %.*s%s", int(v.name.size()), v.name.data(),
                v.kernel.blocks == chosen.blocks ? "*" : "");
  std::printf("\n(* the kernel this build picks, of those this CPU runs; %zu lanes)\n",
              chosen.lanes);
}
