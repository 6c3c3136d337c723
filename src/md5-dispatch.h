// SPDX-License-Identifier: MIT
// The rules that pick the MD5 kernels for a processor: pure functions of its
// description, so they can be checked against processors other than the one
// at hand. The rules are tables in md5-dispatch.cc; what each rests on is
// in bench/README.md ("Why each kernel is picked").
#pragma once

#include <span>
#include <string_view>

#include "cpu.h"

namespace hashwick {

// A rule: the kernel (a name in the registry, md5-kernels.def) for the
// processors it matches.
struct Md5Rule {
  std::string_view kernel;
  bool (*matches)(const CpuFeatures& cpu);
};

// The rules in the order they are tried; the last matches every processor.
std::span<const Md5Rule> md5SingleRules();
std::span<const Md5Rule> md5MultiRules();

// The name of the single-stream kernel for `cpu` (a name in md5Variants()).
std::string_view md5KernelFor(const CpuFeatures& cpu);

// The name of the multi-buffer kernel for `cpu` (a name in
// md5MultiVariants()).
std::string_view md5MultiKernelFor(const CpuFeatures& cpu);

// The kernels the build pins (CMake options HASHWICK_MD5_KERNEL and
// HASHWICK_MD5_MULTI_KERNEL), "auto" where it pins none.
struct Md5Pins {
  std::string_view single, multi;
};
Md5Pins md5BuildPins();

// Pins the kernels by name ("auto": the rule's), in place of the build's
// pins, for a test-only build of the command (tests/pinned_hook.cc); the
// command itself never calls it. Takes effect only before the first digest.
void md5PinKernels(std::string_view single, std::string_view multi);

}  // namespace hashwick
