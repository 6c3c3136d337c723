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

# The kernels that run on any arm64 core, from the registry
# (src/md5-kernels.def): name, source file, the block loop's symbol (a
# pattern), lanes. The portable multi-buffer kernel is the single core.
arm_isas=$(sed -nE 's/^MD5_ISA\(([a-z0-9_]+), (aarch64|any),.*/\1/p' src/md5-kernels.def)
kernels=()
sources=()
while IFS=', ' read -r kind name isa lanes groups source; do
  grep -qx "$isa" <<<"$arm_isas" || continue
  source=${source//\"/}
  if [[ $kind == single ]]; then
    symbol="_ZN8hashwick$((10 + ${#name}))md5Blocks_${name}EPjPKhm"
  else
    [[ $source == md5-multi-* ]] || continue
    symbol="_ZN8hashwick7md5simd6blocksI[A-Za-z0-9_]*ELi${groups}EEEvPjPKPKhm"
  fi
  kernels+=("$name ${source%.cc} $symbol $lanes")
  sources+=("src/${source%.cc}.s")
done < <(sed -nE 's/^MD5_KERNEL\((.*)\)$/\1/p' src/md5-kernels.def)
mapfile -t sources < <(printf '%s\n' "${sources[@]}" | sort -u)
# The assembly of the kernels with the build's own flags.
make -s -C "$build" "${sources[@]}" >/dev/null
asm=$build/CMakeFiles/hashwick_core.dir/src

# The body of the longest loop of a function: from the label a backward
# branch jumps to, to that branch.
loop_of() {
  python3 - "$1" "$2" <<'EOF'
import re, sys
lines = open(sys.argv[1]).read().split('\n')
start = next(i for i, l in enumerate(lines) if re.fullmatch(sys.argv[2] + ':', l))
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
