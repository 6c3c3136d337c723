// SPDX-License-Identifier: MIT
// Every MD5 kernel built into hashwick, declared in one place: the
// single-stream block functions and the multi-buffer kernels. Only the
// dispatcher (md5-dispatch.cc), the tests and the benchmarks name them;
// everything else asks md5Blocks() and md5MultiKernel() for the one picked
// for this CPU.
//
// A new kernel is one source file compiled for its instruction set
// (CMakeLists.txt), a declaration here, and a line in md5-dispatch.cc that
// offers it where the CPU can run it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "md5-multi.h"
#include "md5.h"

namespace hashwick {

// Single stream: Md5BlocksFn.

// Plain C++; correct on every CPU (md5-portable.cc).
void md5BlocksPortable(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks);

#if HASHWICK_X86_VARIANTS
// One lane of XMM registers; needs AVX-512 F and VL (md5-avx512.cc).
void md5BlocksAvx512(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks);
#endif

// Multi-buffer: Md5MultiKernel.

// One lane on md5BlocksPortable: correct on every CPU (md5-multi.cc).
Md5MultiKernel md5MultiPortable();

#if HASHWICK_X86_VARIANTS
Md5MultiKernel md5MultiAvx2();      // 8 lanes; needs AVX2 (md5-multi-avx2.cc)
Md5MultiKernel md5MultiAvx2x2();    // 16 lanes, two groups of 8; needs AVX2
Md5MultiKernel md5MultiAvx512();    // 16 lanes; needs AVX-512 F (md5-multi-avx512.cc)
Md5MultiKernel md5MultiAvx512x2();  // 32 lanes, two groups of 16; needs AVX-512 F
#endif

}  // namespace hashwick
