#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Other Debian architectures, cross-built with Debian's compilers (the
# presets of the same names, each in build-<preset>) and run under qemu-user.
#   .ci/cross.sh [PRESET...]        the whole suite, as .ci/arm64.sh runs it
#                                   for arm64 (default: s390x armhf, the
#                                   big-endian and the 32-bit one)
#   .ci/cross.sh --e2e [PRESET...]  the command and its end-to-end suite only
#                                   (default: riscv64 ppc64el i386)
# Each build's command must be one static program for its processor,
# position independent where the toolchain links static-pie.
set -euo pipefail
cd "$(dirname "$0")/.."

e2e=false
if [[ ${1-} == --e2e ]]; then
  e2e=true
  shift
fi
if (($# == 0)); then
  if $e2e; then set -- riscv64 ppc64el i386; else set -- s390x armhf; fi
fi

# Per preset: the GNU triplet (the compiler's package is g++-<triplet>),
# what `file` says of the command, and how it is linked: static-pie where
# the target's C library has the start file for it (rcrt1.o; Debian 12's
# for armhf, ppc64el, riscv64 and s390x lack it) and the build's programs
# are not all -static (i386's are: cmake/linux-cross.cmake), else static.
declare -A triplet=(
  [arm64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf [i386]=i686-linux-gnu
  [ppc64el]=powerpc64le-linux-gnu [riscv64]=riscv64-linux-gnu [s390x]=s390x-linux-gnu)
declare -A machine=(
  [arm64]="ELF 64-bit LSB pie executable, ARM aarch64" [armhf]="ELF 32-bit LSB executable, ARM, EABI5"
  [i386]="ELF 32-bit LSB executable, Intel 80386" [ppc64el]="ELF 64-bit LSB executable, 64-bit PowerPC"
  [riscv64]="ELF 64-bit LSB executable, UCB RISC-V" [s390x]="ELF 64-bit MSB executable, IBM S/390")
declare -A linked=(
  [arm64]="static-pie linked" [armhf]="statically linked" [i386]="statically linked"
  [ppc64el]="statically linked" [riscv64]="statically linked" [s390x]="statically linked")
compilers=()
for preset; do
  [[ -n ${triplet[$preset]-} ]] || { echo "cross: no such preset: $preset" >&2; exit 2; }
  compilers+=("g++-${triplet[$preset]}")
done

source .ci/install.sh
# file: the check below; googletest: GoogleTest's source, built for the
# target.
install_missing cmake make googletest qemu-user file "${compilers[@]}"

for preset; do
  start=$SECONDS
  echo "=== $preset"
  # Tests on even where the build folder was first configured without
  # GoogleTest's source (by the packages target): see .ci/arm64.sh.
  cmake --preset "$preset" -DHASHWICK_TESTS=ON
  if $e2e; then
    cmake --build --preset "$preset" --target hashwick hashwick_e2e_tests
  else
    cmake --build --preset "$preset"
  fi

  kind=$(file -b "build-$preset/hashwick")
  for want in "${machine[$preset]}" "${linked[$preset]}"; do
    [[ $kind == *"$want"* ]] || { echo "$preset: build-$preset/hashwick: $kind" >&2; exit 1; }
  done

  if $e2e; then
    ctest --preset "$preset" --tests-regex '^E2e\.'
  else
    ctest --preset "$preset"
  fi
  echo "$preset: ok in $((SECONDS - start)) s"
done
