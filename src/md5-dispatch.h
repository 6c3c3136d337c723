// SPDX-License-Identifier: MIT
// The rules that pick the MD5 kernels for a processor: pure functions of its
// description, so they can be checked against processors other than the one
// at hand. The tables and the measurements behind them are in
// md5-dispatch.cc.
#pragma once

#include <string_view>

#include "cpu.h"

namespace hashwick {

// The name of the single-stream kernel for `cpu` (a name in md5Variants()).
std::string_view md5KernelFor(const CpuFeatures& cpu);

// The name of the multi-buffer kernel for `cpu` (a name in
// md5MultiVariants()).
std::string_view md5MultiKernelFor(const CpuFeatures& cpu);

// Pins the kernels by name ("auto": the rule's), in place of the build's
// pins, for a test-only build of the command (tests/pinned_hook.cc); the
// command itself never calls it. Takes effect only before the first digest.
void md5PinKernels(std::string_view single, std::string_view multi);

}  // namespace hashwick
