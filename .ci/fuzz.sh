#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets with clang and libFuzzer (plus AddressSanitizer and
# UndefinedBehaviorSanitizer) and gives each a short run from its seed
# corpus. New inputs stay in the build directory; an input that breaks a
# target is kept there as an artifact and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

# (CMakeLists.txt adds what clang 16 needs for libstdc++'s <expected>.)
CXX_FUZZ=${CXX_FUZZ:-clang++-16}
SECONDS_EACH=${FUZZ_SECONDS:-20}
out=build-fuzz

cmake -S . -B "$out" -DCMAKE_CXX_COMPILER="$CXX_FUZZ" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHASHWICK_FUZZ=ON -DHASHWICK_TESTS=OFF
cmake --build "$out" -j 2

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p "$out/artifacts"
for target in options md5 path listing; do
  corpus="$out/corpus/$target"
  mkdir -p "$corpus"
  dict=()
  [[ -f fuzz/$target.dict ]] && dict=(-dict="fuzz/$target.dict")
  echo "fuzzing $target for ${SECONDS_EACH}s"
  log="$out/$target.log"
  if ! "$out/fuzz/${target}_fuzz" "${dict[@]}" -max_total_time="$SECONDS_EACH" -timeout=10 \
    -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$target-" "$corpus" "fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "fuzz target $target failed; the input is kept in $out/artifacts" >&2
    exit 1
  fi
  grep -E '^(INFO: seed corpus|stat::number_of_executed_units|stat::peak_rss_mb)' "$log"
done
