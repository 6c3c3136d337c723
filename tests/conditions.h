// SPDX-License-Identifier: MIT
// What the fault suite knows of the conditions it runs under, which decide
// the checks that apply: how this build was made (sanitized, optimized,
// with io_uring), how the program under test is linked, and which Linux
// the machine runs.
#pragma once

#include <elf.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "e2e_scratch.h"

namespace e2e {

#ifdef HASHWICK_SANITIZED
// Sanitizers multiply memory use and slow everything down: memory bounds are
// not checked and the multi-gigabyte file is left to the plain build.
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

#ifdef __OPTIMIZE__
inline constexpr bool kUnoptimized = false;
#else
// The MD5 cores unoptimized (a Debug build) are some twenty times slower:
// the multi-gigabyte file is left to the optimized builds.
inline constexpr bool kUnoptimized = true;
#endif

// Whether this build reads trees through io_uring at all (liburing was
// found for it). HASHWICK_URING comes with the library (hashwick_core),
// which a suite that includes this links.
#if HASHWICK_URING
inline constexpr bool kBuiltWithRing = true;
#else
inline constexpr bool kBuiltWithRing = false;
#endif

// Whether this build reads large files side by side (on Linux, unless
// HASHWICK_SIDE_BY_SIDE, given to the suite as to the command, is off).
#if HASHWICK_SIDE_BY_SIDE && defined(__linux__)
inline constexpr bool kBuiltSideBySide = true;
#else
inline constexpr bool kBuiltSideBySide = false;
#endif

// Whether `program` is an ELF program for this machine that names a
// program interpreter: a dynamic loader, which needs a descriptor of its
// own to open each library before the command's code runs.
inline bool linkedDynamically(const std::string& program) {
  const std::string image = slurp(program);
  if (image.size() < EI_NIDENT || image.compare(0, SELFMAG, ELFMAG) != 0) return false;
  const auto hasInterpreter = [&]<class Header, class Segment>(Header header, Segment segment) {
    if (image.size() < sizeof header) return false;
    std::memcpy(&header, image.data(), sizeof header);
    for (unsigned i = 0; i < header.e_phnum; ++i) {
      const std::size_t at = header.e_phoff + std::size_t{i} * header.e_phentsize;
      if (at + sizeof segment > image.size()) return false;
      std::memcpy(&segment, image.data() + at, sizeof segment);
      if (segment.p_type == PT_INTERP) return true;
    }
    return false;
  };
  return image[EI_CLASS] == ELFCLASS64 ? hasInterpreter(Elf64_Ehdr{}, Elf64_Phdr{})
                                       : hasInterpreter(Elf32_Ehdr{}, Elf32_Phdr{});
}

// Whether the kernel is Linux `major`.`minor` or newer.
inline bool linuxAtLeast(int major, int minor) {
  struct utsname name;
  int hasMajor = 0, hasMinor = 0;
  if (::uname(&name) != 0 || std::sscanf(name.release, "%d.%d", &hasMajor, &hasMinor) != 2)
    return false;
  return hasMajor > major || (hasMajor == major && hasMinor >= minor);
}

}  // namespace e2e
