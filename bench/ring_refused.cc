// SPDX-License-Identifier: MIT
// Runs a program with io_uring refused to it, as a container's seccomp
// profile or an older kernel refuses it:
//
//   hashwick_ring_refused PROGRAM [ARGUMENT...]
//
// installs the seccomp filter of tests/refuse-ring.h, which every process it
// starts inherits, and executes PROGRAM in its own place. bench/compare.sh
// lists each tree through it ("hashwick -r (ring refused)") to time the
// command on its plain system calls beside the same build with io_uring.
//
// Exit status: PROGRAM's; 2 without a program, 125 if the filter cannot be
// installed, 127 if PROGRAM cannot be executed.
#include <unistd.h>

#include <cstdio>

#include "refuse-ring.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: hashwick_ring_refused PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  if (!e2e::refuseRing()) {
    std::perror("hashwick_ring_refused: seccomp");
    return 125;
  }
  execv(argv[1], argv + 1);
  std::perror(argv[1]);
  return 127;
}
