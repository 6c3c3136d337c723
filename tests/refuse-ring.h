// SPDX-License-Identifier: MIT
// Refusing io_uring to the command, as a container's seccomp profile or an
// older kernel does, for the suites' second pass: with the environment
// variable HASHWICK_E2E_NO_RING set, a seccomp filter makes io_uring_setup
// fail with ENOSYS, and the command must give the same results by its plain
// system calls. Set only by the tests; the command itself reads no
// environment variable.
#pragma once

#include <linux/filter.h>
#include <linux/io_uring.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace e2e {

inline bool ringRefused() {
  const char* value = std::getenv("HASHWICK_E2E_NO_RING");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// Whether io_uring is refused to this process whatever the suite does:
// turned off machine-wide (kernel.io_uring_disabled), refused by a
// container's seccomp profile, missing from an older kernel or from an
// emulator. The command, run as the same user, meets the same refusal.
inline bool machineRefusesRing() {
  static const bool refused = [] {
    io_uring_params params{};
    const long fd = ::syscall(__NR_io_uring_setup, 1, &params);
    if (fd < 0) return true;
    ::close(static_cast<int>(fd));
    return false;
  }();
  return refused;
}

// Refuses io_uring to this process and all it starts. Only system calls, so
// that a child between fork and exec may call it; false if the filter
// cannot be installed.
inline bool refuseRing() {
  static sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  static sock_fprog program = {sizeof filter / sizeof filter[0], filter};
  return syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

}  // namespace e2e
