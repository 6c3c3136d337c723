// SPDX-License-Identifier: MIT
// The kernel rules, on descriptions of processors other than the one the
// tests run on.
#include "md5-dispatch.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "md5-kernels.h"
#include "md5-multi.h"
#include "md5.h"

namespace hashwick {
namespace {

struct Features {
  bool avx2, avx512f, avx512vl;
};
constexpr Features kSse2{false, false, false};
constexpr Features kAvx2{true, false, false};
constexpr Features kAvx512{true, true, true};

CpuFeatures cpu(CpuVendor vendor, unsigned family, unsigned model, Features f) {
  CpuFeatures c;
  c.arch = CpuArch::X86_64;
  c.vendor = vendor;
  c.family = family;
  c.model = model;
  c.avx2 = f.avx2;
  c.avx512f = f.avx512f;
  c.avx512vl = f.avx512vl;
  return c;
}

CpuFeatures arm64() {
  CpuFeatures c;
  c.arch = CpuArch::Aarch64;
  return c;
}

TEST(Md5Dispatch, KernelsPerProcessor) {
  const struct {
    const char* what;
    CpuFeatures cpu;
    const char* single;
    const char* multi;
  } cases[] = {
      {"Intel Sapphire Rapids", cpu(CpuVendor::Intel, 6, 0x8f, kAvx512), "avx512vl", "avx512"},
      {"Intel Ice Lake server", cpu(CpuVendor::Intel, 6, 0x6a, kAvx512), "avx512vl", "avx512"},
      {"Intel Knights Landing (no VL)", cpu(CpuVendor::Intel, 6, 0x57, {true, true, false}),
       "portable", "avx512"},
      {"Intel Alder Lake (AVX2)", cpu(CpuVendor::Intel, 6, 0x97, kAvx2), "portable", "avx2"},
      {"AMD Zen 5", cpu(CpuVendor::Amd, 0x1a, 0x02, kAvx512), "portable", "avx512x2"},
      {"AMD Zen 5 client", cpu(CpuVendor::Amd, 0x1a, 0x44, kAvx512), "portable", "avx512x2"},
      {"AMD Zen 5 without AVX-512 (masked)", cpu(CpuVendor::Amd, 0x1a, 0x02, kAvx2), "portable",
       "avx2"},
      {"AMD Zen 4", cpu(CpuVendor::Amd, 0x19, 0x11, kAvx512), "portable", "avx512"},
      {"AMD Zen 3", cpu(CpuVendor::Amd, 0x19, 0x01, kAvx2), "portable", "avx2"},
      {"qemu64", cpu(CpuVendor::Amd, 0xf, 0x6b, kSse2), "portable", "portable"},
      {"unknown vendor with AVX-512", cpu(CpuVendor::Other, 6, 0x8f, kAvx512), "portable",
       "avx512"},
      {"AArch64", arm64(), "aarch64", "neonx4"},
      {"unknown architecture", CpuFeatures{}, "portable", "portable"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(md5KernelFor(c.cpu), c.single) << c.what;
    EXPECT_EQ(md5MultiKernelFor(c.cpu), c.multi) << c.what;
  }
}

// Whatever the processor claims to be, the rules pick only kernels its
// features can run.
TEST(Md5Dispatch, NeverPicksWhatTheFeaturesCannotRun) {
  const CpuVendor vendors[] = {CpuVendor::Intel, CpuVendor::Amd, CpuVendor::Other};
  for (CpuVendor vendor : vendors) {
    for (unsigned family : {6u, 0xfu, 0x17u, 0x19u, 0x1au}) {
      for (unsigned bits = 0; bits < 8; ++bits) {
        const Features f{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
        const CpuFeatures c = cpu(vendor, family, 0x10, f);
        const testing::Message what = testing::Message()
                                      << "family " << family << " features " << bits;
        const std::string_view single = md5KernelFor(c), multi = md5MultiKernelFor(c);
        if (single == "avx512vl")
          EXPECT_TRUE(f.avx512f && f.avx512vl) << what;
        else
          EXPECT_EQ(single, "portable") << what;
        if (multi.starts_with("avx512"))
          EXPECT_TRUE(f.avx512f) << what;
        else if (multi.starts_with("avx2"))
          EXPECT_TRUE(f.avx2) << what;
        else
          EXPECT_EQ(multi, "portable") << what;
      }
    }
  }
}

// Every rule names a kernel of the registry, of its kind, whatever the
// processor at hand and whatever this build compiles: a misspelt or
// removed name would quietly fall back to the portable kernel. The last
// rule of each kind matches every processor.
TEST(Md5Dispatch, EveryRuleNamesAKernelOfTheRegistry) {
  const struct {
    Md5KernelKind kind;
    std::span<const Md5Rule> rules;
  } kinds[] = {{Md5KernelKind::single, md5SingleRules()}, {Md5KernelKind::multi, md5MultiRules()}};
  for (const auto& k : kinds) {
    ASSERT_FALSE(k.rules.empty());
    for (const Md5Rule& rule : k.rules) {
      bool listed = false;
      for (const Md5KernelEntry& entry : kMd5Kernels)
        listed = listed || (entry.kind == k.kind && entry.name == rule.kernel);
      EXPECT_TRUE(listed) << rule.kernel;
    }
    EXPECT_TRUE(k.rules.back().matches(CpuFeatures{})) << k.rules.back().kernel;
  }
}

// Whether `variants` (the kernels this processor runs) has one called `name`.
template <typename Variant>
bool runs(std::span<const Variant> variants, std::string_view name) {
  for (const Variant& v : variants)
    if (v.name == name) return true;
  return false;
}

// The kernel a build of this processor uses: the one it pins where this
// processor runs it (else the portable one), or the rule's.
template <typename Variant>
std::string_view expectedKernel(std::span<const Variant> variants, std::string_view pinned,
                                std::string_view rule) {
  if (pinned == "auto") return rule;
  return runs(variants, pinned) ? pinned : "portable";
}

// The rules' names must be names the kernel lists use: a misspelt one would
// quietly fall back to the portable kernel. The kernels used are the rules',
// or those the build pins.
TEST(Md5Dispatch, ThisProcessorGetsTheKernelItsRuleNames) {
  std::string_view single = "?", multi = "?";
  for (const Md5Variant& v : md5Variants())
    if (v.blocks == md5Blocks()) single = v.name;
  for (const Md5MultiVariant& v : md5MultiVariants())
    if (v.kernel.blocks == md5MultiKernel().blocks) multi = v.name;
  std::string_view singleRule = "portable", multiRule = "portable";
  if (!std::string_view(HASHWICK_MD5_ARCH).empty()) {
    const CpuFeatures& here = cpuFeatures();
    singleRule = md5KernelFor(here);
    multiRule = md5MultiKernelFor(here);
    EXPECT_TRUE(runs(md5Variants(), singleRule)) << singleRule;
    EXPECT_TRUE(runs(md5MultiVariants(), multiRule)) << multiRule;
  }
  EXPECT_EQ(single, expectedKernel(md5Variants(), md5BuildPins().single, singleRule));
  EXPECT_EQ(multi, expectedKernel(md5MultiVariants(), md5BuildPins().multi, multiRule));
}

TEST(CpuSignature, FamilyAndModel) {
  const struct {
    unsigned signature, family, model;
  } cases[] = {
      {0x00b00f21, 0x1a, 0x02},  // AMD EPYC, Zen 5
      {0x00a10f11, 0x19, 0x11},  // AMD EPYC, Zen 4
      {0x000806f8, 6, 0x8f},     // Intel Xeon, Sapphire Rapids
      {0x00000f61, 0xf, 0x06},   // base family 15, no extension
      {0x00000663, 6, 0x06},     // qemu64-style family 6
      {0x00010f53, 0xf, 0x15},   // extended model counts from family 15
      {0x00010543, 5, 0x04},     // ... but not below family 6
  };
  for (const auto& c : cases) {
    unsigned family = 0, model = 0;
    decodeCpuSignature(c.signature, family, model);
    EXPECT_EQ(family, c.family) << std::hex << c.signature;
    EXPECT_EQ(model, c.model) << std::hex << c.signature;
  }
}

}  // namespace
}  // namespace hashwick
