// SPDX-License-Identifier: MIT
// The process on POSIX: signals, `argv` as it is, and the monotonic clock.
#include <time.h>

#include <csignal>

#include "process.h"

namespace hashwick {

void initProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  // A write past a file-size limit fails with EFBIG instead.
  std::signal(SIGXFSZ, SIG_IGN);
}

std::vector<std::string> commandArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::uint64_t coarseClock() {
#ifdef CLOCK_MONOTONIC_COARSE
  // Linux: read in the process (vDSO), at the resolution of the kernel's tick.
  constexpr clockid_t kClock = CLOCK_MONOTONIC_COARSE;
#else
  constexpr clockid_t kClock = CLOCK_MONOTONIC;
#endif
  struct timespec now {};
  ::clock_gettime(kClock, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

}  // namespace hashwick
