// SPDX-License-Identifier: MIT
// The single place that picks the MD5 kernels for this CPU.
//
// Feature flags say what a processor can run, not what is fast on it, so
// each choice is a rule per processor (vendor, family, model), backed by a
// measurement on that processor; where nothing is measured, the choice is
// the kernel that is sound everywhere.
//
// The rules, with one line on why each holds; the measurements behind
// them are in bench/README.md ("Why each kernel is picked").
//
// Single stream: one message is one chain of 64 dependent steps, so the
// latency of simple integer operations counts.
// - arm64: aarch64 (a shorter chain per step than the portable core).
// - Intel family 6 with AVX-512 F and VL: avx512vl (one-cycle vector
//   operations on every such core).
// - anything else, AMD Zen 5 included: portable (its vector operations
//   take two cycles, which the chain feels).
//
// Multi-buffer: independent lanes, so throughput counts, as long as enough
// independent work is in flight.
// - arm64: neonx4 (three or more groups fill two vector pipes; four still
//   fit in the registers).
// - AMD family 1Ah (Zen 5) with AVX-512 F: avx512x2 (two groups keep the
//   two-cycle units busy).
// - otherwise with AVX-512 F: avx512; with AVX2: avx2; else portable.
//
// The kernels themselves, and what each needs, are listed in the registry,
// md5-kernels.def. A build can pin either kernel for measurement (CMake
// options HASHWICK_MD5_KERNEL and HASHWICK_MD5_MULTI_KERNEL); a pinned
// kernel the CPU cannot run, or the build lacks, falls back to the portable
// one.
#include "md5-dispatch.h"

#include <vector>

#include "md5-kernels.h"

namespace hashwick {

std::string_view md5KernelFor(const CpuFeatures& cpu) {
  if (cpu.arch == CpuArch::Aarch64) return "aarch64";
  if (cpu.vendor == CpuVendor::Intel && cpu.family == 6 && cpu.avx512f && cpu.avx512vl)
    return "avx512vl";
  return "portable";
}

std::string_view md5MultiKernelFor(const CpuFeatures& cpu) {
  if (cpu.arch == CpuArch::Aarch64) return "neonx4";
  if (cpu.vendor == CpuVendor::Amd && cpu.family == 0x1a && cpu.avx512f) return "avx512x2";
  if (cpu.avx512f) return "avx512";
  if (cpu.avx2) return "avx2";
  return "portable";
}

namespace {

// The name a build pins a kernel to, or "auto".
#ifndef HASHWICK_MD5_KERNEL
#define HASHWICK_MD5_KERNEL "auto"
#endif
#ifndef HASHWICK_MD5_MULTI_KERNEL
#define HASHWICK_MD5_MULTI_KERNEL "auto"
#endif

// The variant called `name` in `variants`, or the first (portable) one.
template <typename Variant>
const Variant& named(std::span<const Variant> variants, std::string_view name) {
  for (const Variant& v : variants)
    if (v.name == name) return v;
  return variants.front();
}

// Set by md5PinKernels, before the first digest: the test-only command
// (tests/pinned_hook.cc) runs the end-to-end suite on each kernel with it.
std::string_view pinnedSingle = HASHWICK_MD5_KERNEL;
std::string_view pinnedMulti = HASHWICK_MD5_MULTI_KERNEL;

std::string_view pinnedOr(std::string_view pinned, std::string_view rule) {
  return pinned == "auto" ? rule : pinned;
}

// Whether the processor can run the kernels of `isa`.
bool canRun(Md5Isa isa, const CpuFeatures& cpu) {
  switch (isa) {
#define MD5_ISA(isa, arch, flags, needs) \
  case Md5Isa::isa:                      \
    return md5IsaBuilt(Md5Isa::isa) && (needs);
#include "md5-kernels.def"
  }
  return false;
}

struct Detected {
  std::vector<Md5Variant> single;
  std::vector<Md5MultiVariant> multi;
};

// Adds the kernel `entry` gives (a generic lambda, called only where this
// build compiles the kernel's instruction set, so that it never names an
// entry point the build lacks) to `out` if the processor can run it.
template <Md5KernelKind Kind, Md5Isa Isa, typename Entry>
void add(Detected& out, const CpuFeatures& cpu, std::string_view name, std::size_t lanes,
         Entry entry) {
  if constexpr (md5IsaBuilt(Isa)) {
    if (!canRun(Isa, cpu)) return;
    if constexpr (Kind == Md5KernelKind::single)
      out.single.push_back({name, entry(0)});
    else
      out.multi.push_back({name, {lanes, entry(0)}});
  }
}

// Every kernel of the registry this build has and this processor runs, in
// the registry's order (portable first).
const Detected& detected() {
  static const Detected kernels = [] {
    Detected d;
    const CpuFeatures& cpu = cpuFeatures();
#define HASHWICK_MD5_ENTRY_single(name, isa, groups) md5Blocks_##name
#define HASHWICK_MD5_ENTRY_multi(name, isa, groups) md5MultiBlocksFor_##isa(groups)
#define MD5_KERNEL(kind, name, isa, lanes, groups, source) \
  add<Md5KernelKind::kind, Md5Isa::isa>(                   \
      d, cpu, #name, lanes, [](auto) { return HASHWICK_MD5_ENTRY_##kind(name, isa, groups); });
#include "md5-kernels.def"
#undef HASHWICK_MD5_ENTRY_single
#undef HASHWICK_MD5_ENTRY_multi
    return d;
  }();
  return kernels;
}

}  // namespace

void md5PinKernels(std::string_view single, std::string_view multi) {
  pinnedSingle = single;
  pinnedMulti = multi;
}

std::span<const Md5Variant> md5Variants() { return detected().single; }

Md5BlocksFn md5Blocks() {
  static const Md5BlocksFn chosen =
      named(md5Variants(), pinnedOr(pinnedSingle, md5KernelFor(cpuFeatures()))).blocks;
  return chosen;
}

std::span<const Md5MultiVariant> md5MultiVariants() { return detected().multi; }

Md5MultiKernel md5MultiKernel() {
  static const Md5MultiKernel chosen =
      named(md5MultiVariants(), pinnedOr(pinnedMulti, md5MultiKernelFor(cpuFeatures()))).kernel;
  return chosen;
}

}  // namespace hashwick
