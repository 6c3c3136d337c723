// SPDX-License-Identifier: MIT
// The single place that picks the MD5 kernels for this CPU.
//
// Feature flags say what a processor can run, not what is fast on it, so
// each choice is a rule on the processor (architecture, vendor, family) and
// its features, backed by a measurement on such a processor or, for
// AArch64, by the count of its instructions and llvm-mca's models; where
// there is neither, the choice is the kernel that is sound everywhere for
// one stream, and the widest lanes the processor has for many. The
// rules are the tables below, the first that matches picks, with one line
// on why each holds; the measurements behind them are in bench/README.md
// ("Why each kernel is picked").
//
// The kernels themselves, and what each needs, are listed in the registry,
// md5-kernels.def. A build can pin either kernel for measurement (CMake
// options HASHWICK_MD5_KERNEL and HASHWICK_MD5_MULTI_KERNEL); a pinned
// kernel the CPU cannot run, or the build lacks, falls back to the portable
// one.
#include "md5-dispatch.h"

#include <span>
#include <vector>

#include "md5-kernels.h"

namespace hashwick {

namespace {

// The name a build pins a kernel to, or "auto".
#ifndef HASHWICK_MD5_KERNEL
#define HASHWICK_MD5_KERNEL "auto"
#endif
#ifndef HASHWICK_MD5_MULTI_KERNEL
#define HASHWICK_MD5_MULTI_KERNEL "auto"
#endif
constexpr Md5Pins kBuildPins{HASHWICK_MD5_KERNEL, HASHWICK_MD5_MULTI_KERNEL};

// Single stream: one message is one chain of 64 dependent steps, so the
// latency of simple integer operations counts.
constexpr Md5Rule kSingleRules[] = {
    // Any AArch64 core: a shorter chain per step than the portable core.
    {"aarch64", [](const CpuFeatures& cpu) { return cpu.arch == CpuArch::Aarch64; }},
    // Intel family 6 with AVX-512 F and VL: one-cycle vector operations on
    // every such core.
    {"avx512vl",
     [](const CpuFeatures& cpu) {
       return cpu.vendor == CpuVendor::Intel && cpu.family == 6 && cpu.avx512f && cpu.avx512vl;
     }},
    // Anything else, AMD Zen 5 included: its vector operations take two
    // cycles, which the chain feels.
    {"portable", [](const CpuFeatures&) { return true; }},
};

// Multi-buffer: independent lanes, so throughput counts, as long as enough
// independent work is in flight.
constexpr Md5Rule kMultiRules[] = {
    // Any AArch64 core: three or more groups fill two vector pipes; four
    // still fit in the registers.
    {"neonx4", [](const CpuFeatures& cpu) { return cpu.arch == CpuArch::Aarch64; }},
    // AMD family 1Ah (Zen 5): two groups keep the two-cycle units busy.
    {"avx512x2",
     [](const CpuFeatures& cpu) {
       return cpu.vendor == CpuVendor::Amd && cpu.family == 0x1a && cpu.avx512f;
     }},
    // Otherwise the widest lanes the processor has, or the portable core.
    {"avx512", [](const CpuFeatures& cpu) { return cpu.avx512f; }},
    {"avx2", [](const CpuFeatures& cpu) { return cpu.avx2; }},
    {"portable", [](const CpuFeatures&) { return true; }},
};

std::string_view firstMatch(std::span<const Md5Rule> rules, const CpuFeatures& cpu) {
  for (const Md5Rule& rule : rules)
    if (rule.matches(cpu)) return rule.kernel;
  return "portable";
}

}  // namespace

std::span<const Md5Rule> md5SingleRules() { return kSingleRules; }
std::span<const Md5Rule> md5MultiRules() { return kMultiRules; }

std::string_view md5KernelFor(const CpuFeatures& cpu) { return firstMatch(kSingleRules, cpu); }

std::string_view md5MultiKernelFor(const CpuFeatures& cpu) { return firstMatch(kMultiRules, cpu); }

Md5Pins md5BuildPins() { return kBuildPins; }

namespace {

// The variant called `name` in `variants`, or the first (portable) one.
template <typename Variant>
const Variant& named(std::span<const Variant> variants, std::string_view name) {
  for (const Variant& v : variants)
    if (v.name == name) return v;
  return variants.front();
}

// Set by md5PinKernels, before the first digest: the test-only command
// (tests/pinned_hook.cc) runs the end-to-end suite on each kernel with it.
std::string_view pinnedSingle = kBuildPins.single;
std::string_view pinnedMulti = kBuildPins.multi;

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
