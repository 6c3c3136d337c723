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

}  // namespace hashwick
