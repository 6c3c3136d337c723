#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The unit and end-to-end tests on processors this machine is not, so that
# the detection and the dispatch rules are tested on what they meet there:
# - under qemu-x86_64 -cpu qemu64 (SSE2 only): no kernel but the portable
#   ones may run;
# - under qemu-x86_64 -cpu max (AVX2 and BMI1, no AVX-512 in qemu 7.2): the
#   AVX2 kernels and not the AVX-512 ones.
# Every kernel this machine can execute runs the end-to-end suite in the
# main test run (the e2e_kernel.* tests, through hashwick_pinned).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $(uname -m) != x86_64 ]]; then
  echo "qemu stage: x86-64 only, skipped"
  exit 0
fi

source .ci/install.sh
install_missing cmake g++ make libgtest-dev qemu-user

targets=(hashwick hashwick_kernels hashwick_tests hashwick_e2e_tests)
cmake -S . -B build && cmake --build build -j 2 --target "${targets[@]}"
qemu=$(command -v qemu-x86_64)

for cpu in qemu64 max; do
  echo "=== qemu-x86_64 -cpu $cpu"
  kernels=$("$qemu" -cpu "$cpu" build/hashwick_kernels)
  echo "$kernels"
  # The processor this stage exists for; if qemu's models change, this
  # says so rather than silently testing something else.
  features=$(sed -n 's/^cpu: //p' <<<"$kernels")
  case $cpu in
    qemu64) [[ $features != *avx* ]] ;;
    max) [[ $features == *avx2* && $features != *avx512* ]] ;;
  esac || { echo "-cpu $cpu: unexpected processor: $features" >&2; exit 1; }
  "$qemu" -cpu "$cpu" build/tests/hashwick_tests
  HASHWICK_E2E_LAUNCHER=$qemu QEMU_CPU=$cpu build/tests/hashwick_e2e_tests
done
