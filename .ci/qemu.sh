#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The unit and end-to-end tests down the MD5 kernel paths of processors this
# machine is not, so every kernel the dispatch can pick is tested somewhere:
# - under qemu-x86_64 -cpu qemu64 (SSE2 only): the portable kernels;
# - under qemu-x86_64 -cpu max (AVX2 and BMI1, no AVX-512 in qemu 7.2): the
#   AVX2 multi-buffer kernels;
# - natively, on a processor with AVX-512, a build pinned to the AVX-512
#   kernels the default build does not pick here.
# The default build on this machine is tested by the main test run.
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
  # The paths this stage exists for; if qemu's processor models change,
  # this says so rather than silently testing something else.
  case $cpu in
    qemu64) expect='md5 multi-buffer: portable\*' ;;
    max) expect='md5 multi-buffer: .*avx2\*' ;;
  esac
  grep -q "$expect" <<<"$kernels" || { echo "-cpu $cpu: expected /$expect/" >&2; exit 1; }
  "$qemu" -cpu "$cpu" build/tests/hashwick_tests
  HASHWICK_E2E_LAUNCHER=$qemu QEMU_CPU=$cpu build/tests/hashwick_e2e_tests
done

# The AVX-512 kernels the default build leaves out here, pinned.
kernels=$(build/hashwick_kernels)
if grep -q 'md5 multi-buffer: .*avx512' <<<"$kernels"; then
  single=avx512 multi=avx512
  grep -q 'md5: .*avx512\*' <<<"$kernels" && single=portable
  grep -q 'md5 multi-buffer: .*avx512\*' <<<"$kernels" && multi=avx512x2
  echo "=== pinned: single-stream $single, multi-buffer $multi"
  cmake -S . -B build-pinned -DHASHWICK_MD5_KERNEL="$single" -DHASHWICK_MD5_MULTI_KERNEL="$multi"
  cmake --build build-pinned -j 2 --target hashwick hashwick_kernels hashwick_e2e_tests
  build-pinned/hashwick_kernels
  build-pinned/tests/hashwick_e2e_tests
else
  echo "=== no AVX-512 here: the AVX-512 kernels are tested where it is"
fi
