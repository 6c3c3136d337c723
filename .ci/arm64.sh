#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The arm64 part of CI: cross-build for aarch64 Linux (the arm64 preset, in
# build-arm64, which the `packages` target reuses), check that the command
# is a static AArch64 program, and run the whole suite under qemu-aarch64:
# the unit and kernel tests, the end-to-end and fault suites (which start
# the command through qemu-aarch64 as well) and the fuzz corpora.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS

source .ci/install.sh
# file: the check below; googletest: GoogleTest's source, built for the
# target.
install_missing cmake make g++-aarch64-linux-gnu googletest qemu-user file

# Tests on even where build-arm64 was first configured without GoogleTest's
# source (by the packages target on a machine that lacked it): the cached
# default would leave them out, and the suite would find nothing to run.
cmake --preset arm64 -DHASHWICK_TESTS=ON
cmake --build --preset arm64

# The command runs on any arm64 Linux: one static AArch64 program,
# position independent (its protections are the static_hardening test's).
kind=$(file -b build-arm64/hashwick)
for want in "ELF 64-bit LSB pie executable, ARM aarch64" "static-pie linked"; do
  [[ $kind == *"$want"* ]] || { echo "arm64: build-arm64/hashwick: $kind" >&2; exit 1; }
done

# Which kernels the build picks on qemu's processor: the AArch64 ones,
# else the suite below would test the portable path under the arm64 name.
kernels=$(qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib \
  build-arm64/hashwick_kernels)
echo "$kernels"
for expect in 'md5: .*aarch64\*' 'md5 multi-buffer: .*neonx4\*'; do
  grep -q "$expect" <<<"$kernels" || { echo "arm64: expected /$expect/" >&2; exit 1; }
done
ctest --preset arm64
echo "arm64: ok in $((SECONDS - start)) s"
