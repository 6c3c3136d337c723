// SPDX-License-Identifier: MIT
// Prints the processor as hashwick sees it and the MD5 kernels this build
// picks on it (bench/compare.sh records them beside its timings).
//
// With --registry: the kernel registry (src/md5-kernels.def), one kernel a
// line, for scripts: kind, name, instruction set, architecture, lanes,
// groups, source file, and whether this build runs it on this processor
// ("runs") or not ("-").
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cpu.h"
#include "md5-kernels.h"
#include "md5-multi.h"
#include "md5.h"

namespace {

void printRegistry() {
  using namespace hashwick;
  for (const Md5KernelEntry& k : kMd5Kernels) {
    const bool single = k.kind == Md5KernelKind::single;
    bool runs = false;
    if (single) {
      const auto v = md5Variants();
      runs = std::any_of(v.begin(), v.end(), [&](const Md5Variant& x) { return x.name == k.name; });
    } else {
      const auto v = md5MultiVariants();
      runs = std::any_of(v.begin(), v.end(),
                         [&](const Md5MultiVariant& x) { return x.name == k.name; });
    }
    const std::string_view isa = md5IsaName(k.isa), arch = md5IsaArch(k.isa);
    std::printf("%s %.*s %.*s %.*s %zu %d %.*s %s\n", single ? "single" : "multi",
                int(k.name.size()), k.name.data(), int(isa.size()), isa.data(), int(arch.size()),
                arch.data(), k.lanes, k.groups, int(k.source.size()), k.source.data(),
                runs ? "runs" : "-");
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace hashwick;
  if (argc > 1 && std::strcmp(argv[1], "--registry") == 0) {
    printRegistry();
    return 0;
  }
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
