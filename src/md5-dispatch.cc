// SPDX-License-Identifier: MIT
// The single place that picks the MD5 kernels for this CPU.
//
// Feature flags say what a processor can run, not what is fast on it, so
// each choice is a rule per processor (vendor, family, model), backed by a
// measurement on that processor; where nothing is measured, the choice is
// the kernel that is sound everywhere.
//
// Figures: `hashwick_bench` (MiB/s of CPU time) and `bench/compare.sh`
// (whole command), both described in bench/README.md.
//
// Single stream. One message is one chain of 64 dependent steps, so what
// counts is the latency of the simple integer operations on that chain: the
// AVX-512 lane needs four dependent vector operations per step, the
// portable core about 4.5 scalar ones.
//
// | vendor | family | model | kernel   | why                                         |
// |--------|--------|-------|----------|---------------------------------------------|
// | arm64  | any    | any   | aarch64  | Any AArch64 core; not measured on ARM       |
// |        |        |       |          | hardware. Counted from the instructions:    |
// |        |        |       |          | the portable core as GCC 12 compiles it has |
// |        |        |       |          | 6, 4, 5 and 6 dependent operations per step |
// |        |        |       |          | in F, G, H and I (it adds the message word  |
// |        |        |       |          | after the round function); md5-aarch64.cc   |
// |        |        |       |          | has 5, 4, 4 and 5, all simple ALU           |
// |        |        |       |          | operations: 288 per block against 336, 14%  |
// |        |        |       |          | shorter. llvm-mca 14's models               |
// |        |        |       |          | (bench/arm64-model.sh), cycles per block,   |
// |        |        |       |          | aarch64 / portable: Cortex-A57 306 / 337,   |
// |        |        |       |          | Exynos M5 289 / 337, ThunderX2 337 / 385,   |
// |        |        |       |          | TSV110 516 / 613, Cortex-A55 564 / 602.     |
// | Intel  | 6      | any   | avx512   | with AVX-512 F and VL. Measured on Sapphire |
// |        |        |       |          | Rapids (model 0x8f): 10% faster than the    |
// |        |        |       |          | portable core (1 GiB file: 1.41 s against   |
// |        |        |       |          | 1.55 s). Vector add, ternary logic and      |
// |        |        |       |          | rotate take one cycle on every Intel core   |
// |        |        |       |          | with AVX-512 (published latency tables), so |
// |        |        |       |          | the rule covers the family, not one model.  |
// | AMD    | 0x1a   | any   | portable | Zen 5. Measured on model 0x02: vector       |
// |        |        |       |          | integer operations take two cycles, so a    |
// |        |        |       |          | step eight; 1 MiB messages: portable 680-   |
// |        |        |       |          | 740 MiB/s, avx512 380-415. The BMI1 ANDN    |
// |        |        |       |          | for c & ~d changed nothing (it is off the   |
// |        |        |       |          | chain), so there is no BMI1 variant.        |
// | AMD    | 0x19   | any   | portable | Zen 4 has AVX-512 with one-cycle vector add |
// |        |        |       |          | and logic, so avx512 may well win there,    |
// |        |        |       |          | but nothing is measured: portable.          |
// | other  |        |       | portable | nothing measured.                           |
//
// Multi-buffer. Independent lanes, so throughput counts, not latency, as
// long as enough independent work is in flight: on a core whose vector
// operations take two cycles, two interleaved groups of lanes keep the
// units busy where one group would wait.
//
// | vendor | family | model | kernel   | why                                         |
// |--------|--------|-------|----------|---------------------------------------------|
// | arm64  | any    | any   | neonx4   | Any AArch64 core; not measured on ARM       |
// |        |        |       |          | hardware. One group's step is a chain of    |
// |        |        |       |          | about five vector operations of 2-3 cycles  |
// |        |        |       |          | each (10-15 cycles) for about 8             |
// |        |        |       |          | instructions, 4 cycles on the usual two     |
// |        |        |       |          | vector pipes: it takes three or more groups |
// |        |        |       |          | to fill them, and the state of four still   |
// |        |        |       |          | fits in the 32 registers (see               |
// |        |        |       |          | CMakeLists.txt for the flags that keep it   |
// |        |        |       |          | there). llvm-mca 14's models                |
// |        |        |       |          | (bench/arm64-model.sh), cycles per block    |
// |        |        |       |          | per lane for neon / neonx2 / neonx4:        |
// |        |        |       |          | Cortex-A57 254 / 134 / 72, Exynos M5 169 /  |
// |        |        |       |          | 88 / 43, ThunderX2 548 / 283 / 150, TSV110  |
// |        |        |       |          | 231 / 134 / 129; the in-order Cortex-A55    |
// |        |        |       |          | gains nothing from four groups over two:    |
// |        |        |       |          | 358 / 287 / 290.                            |
// | AMD    | 0x1a   | any   | avx512x2 | with AVX-512 F. Zen 5, measured on model    |
// |        |        |       |          | 0x02. GiB/s on messages of 0-4 KiB / 32 KiB |
// |        |        |       |          | (md5-multi/*/small, /32k):                  |
// |        |        |       |          |   avx512x2 4.5-4.9 / 7.6-7.7                |
// |        |        |       |          |   avx512   3.5-3.9 / 4.4-4.9                |
// |        |        |       |          |   avx2x2   2.6-2.7 / 3.3                    |
// |        |        |       |          |   avx2     1.5-1.6 / 1.6                    |
// |        |        |       |          | 20,000 files of 0-32 KiB, user time of the  |
// |        |        |       |          | whole command: avx512x2 0.12 s, avx512      |
// |        |        |       |          | 0.14 s, avx2x2 0.16 s. Three or four groups |
// |        |        |       |          | looked faster again in the kernel benchmark |
// |        |        |       |          | (noisy, untried on trees) but each adds 16  |
// |        |        |       |          | lanes of 32 KiB for a part of the run that  |
// |        |        |       |          | is already the smaller one: not kept.       |
// | other  |        |       | avx512   | with AVX-512 F: fewer instructions per lane |
// |        |        |       |          | than AVX2 on any core (one instruction for  |
// |        |        |       |          | each round function and rotation). Measured |
// |        |        |       |          | on Sapphire Rapids: 20,000 files 0.14 s.    |
// |        |        |       |          | Two groups are not measured there.          |
// | other  |        |       | avx2     | with AVX2: eight lanes for the work of one. |
// | other  |        |       | portable | one lane on the single-stream kernel.       |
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
    return "avx512";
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
#define HASHWICK_MD5_ENTRY_multi(name, isa, groups) md5MultiBlocks_##isa(groups)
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
