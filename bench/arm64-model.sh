#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The arm64 MD5 kernels on llvm-mca's processor models, for want of ARM
# hardware: cycles per 64-byte block of the block loop as the cross build
# compiles it (per block per lane for the multi-buffer kernels). A model,
# not a measurement; on an ARM machine, hashwick_bench measures.
#
#   bench/arm64-model.sh [build-dir]     # default build-arm64 (preset arm64)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-arm64}
cpus=(cortex-a57 exynos-m5 thunderx2t99 tsv110 cortex-a55)
command -v llvm-mca >/dev/null || { echo "needs llvm-mca (Debian package llvm)" >&2; exit 1; }
[[ -f $build/Makefile ]] || cmake --preset arm64 >/dev/null
# The assembly of the kernels with the build's own flags.
make -s -C "$build" src/md5-portable.s src/md5-aarch64.s src/md5-multi-neon.s >/dev/null
asm=$build/CMakeFiles/hashwick_core.dir/src

# The body of the longest loop of a function: from the label a backward
# branch jumps to, to that branch.
loop_of() {
  python3 - "$1" "$2" <<'EOF'
import re, sys
lines = open(sys.argv[1]).read().split('\n')
start = next(i for i, l in enumerate(lines) if l.startswith(sys.argv[2] + ':'))
labels, best = {}, None
for i in range(start, len(lines)):
    l = lines[i]
    if i > start and re.match(r'^[A-Za-z_]\w*:', l): break
    m = re.match(r'^(\.L\w+):', l)
    if m: labels[m.group(1)] = i
    m = re.match(r'\s+(?:b\.?\w*|cbnz|cbz)\s+(?:\w+,\s*)?(\.L\w+)', l)
    if m and m.group(1) in labels and (best is None or i - labels[m.group(1)] > best[1] - best[0]):
        best = (labels[m.group(1)], i)
print('\n'.join(l for l in lines[best[0] + 1:best[1] + 1]
                if not l.strip().startswith('.') and not l.strip().endswith(':')))
EOF
}

kernels=(
  "portable md5-portable _ZN8hashwick17md5BlocksPortableEPjPKhm 1"
  "aarch64 md5-aarch64 _ZN8hashwick16md5BlocksAarch64EPjPKhm 1"
  "neon md5-multi-neon _ZN8hashwick7md5simd6blocksINS_12_GLOBAL__N_14NeonELi1EEEvPjPKPKhm 4"
  "neonx2 md5-multi-neon _ZN8hashwick7md5simd6blocksINS_12_GLOBAL__N_14NeonELi2EEEvPjPKPKhm 8"
  "neonx4 md5-multi-neon _ZN8hashwick7md5simd6blocksINS_12_GLOBAL__N_14NeonELi4EEEvPjPKPKhm 16"
)
printf '%-14s' model
for k in "${kernels[@]}"; do printf '%9s' "${k%% *}"; done
echo
body=$(mktemp)
trap 'rm -f "$body"' EXIT
for cpu in "${cpus[@]}"; do
  printf '%-14s' "$cpu"
  for k in "${kernels[@]}"; do
    read -r _ file symbol lanes <<<"$k"
    loop_of "$asm/$file.cc.s" "$symbol" >"$body"
    cycles=$(llvm-mca -mtriple=aarch64-linux-gnu -mcpu="$cpu" -iterations=200 "$body" 2>/dev/null |
      awk '/Total Cycles/ {print $3}')
    printf '%9d' $((cycles / 200 / lanes))
  done
  echo
done
