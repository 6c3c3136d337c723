#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Static checks: the style (clang-format, by .clang-format) of the C++
# files, shellcheck over every shell script, then clang-tidy (checks listed
# and justified in .clang-tidy) and cppcheck over the command's sources, the
# fuzz targets and the tests; any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

# One version of each: another clang-format formats some lines otherwise.
FORMAT=${FORMAT:-clang-format-16}
TIDY=${TIDY:-clang-tidy-16}
out=build-lint

# The style: `$FORMAT -i FILE` puts a file right.
mapfile -t formatted < <(
  find src tests fuzz bench -maxdepth 1 -type f \( -name '*.cc' -o -name '*.h' \) | sort)
echo "$FORMAT: ${#formatted[@]} files"
"$FORMAT" --dry-run -Werror "${formatted[@]}" || {
  echo "$FORMAT: files not in the style; $FORMAT -i FILE formats one" >&2
  exit 1
}

# Every shell script: those named .sh, and every file whose first line runs
# a shell (.ci/run, the autopkgtests). Not the build folders.
mapfile -t scripts < <(
  find . \( -path './build*' -o -path ./out -o -path ./.git \) -prune -o -type f \( -name '*.sh' -print -o \
    -exec awk 'FNR == 1 && /^#!.*[\/ ](ba|da)?sh([ \t]|$)/ { print FILENAME } { nextfile }' {} + \) |
    sort
)
echo "shellcheck: ${#scripts[@]} files"
# (-x: also what the scripts source, such as .ci/install.sh.)
shellcheck -x "${scripts[@]}"

# (CMakeLists.txt adds what clang 16 needs for libstdc++'s <expected>.)
cmake -S . -B "$out" -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

# (The Windows file layer needs the Windows headers: the cross build checks it.)
mapfile -t sources < <(printf '%s\n' src/*.cc fuzz/*.cc tests/*.cc |
  grep -v -E -- '(fs|output|process|std-streams|terminal)-win32\.cc$')
echo "clang-tidy: ${#sources[@]} files"
if ! printf '%s\n' "${sources[@]}" |
  xargs -P 2 -n 1 "$TIDY" -p "$out" --quiet >"$out/clang-tidy.log" 2>&1; then
  grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated' "$out/clang-tidy.log" >&2
  echo "clang-tidy found problems" >&2
  exit 1
fi

# cppcheck over the command and the fuzz targets (the test files are GoogleTest
# macros that it cannot parse without the framework's headers).
# uninitMemberVar for Md5::buffer_: only the first `buffered_` bytes of the
# block buffer are ever read, and they are always written first.
mapfile -t checked < <(printf '%s\n' src/*.cc fuzz/*.cc | grep -v '_test\.cc$')
echo "cppcheck: ${#checked[@]} files"
cppcheck --enable=warning,performance,portability --std=c++20 --error-exitcode=1 --quiet \
  --inline-suppr --suppress='uninitMemberVar:src/md5.cc' -I src "${checked[@]}"

# Every source file carries its license line. (No git here: CI may run
# where the checkout was copied in without it.)
mapfile -t unlicensed < <(
  find src tests bench fuzz cmake .ci -type f \( -name '*.cc' -o -name '*.h' -o -name '*.cmake' \
    -o -name CMakeLists.txt -o -name '*.sh' -o -name '*.def' -o -name run \) -print0 |
    xargs -0 -r grep -L 'SPDX-License-Identifier: MIT'
  grep -L 'SPDX-License-Identifier: MIT' CMakeLists.txt man/hashwick.1 || true
)
if ((${#unlicensed[@]})); then
  printf 'no SPDX-License-Identifier line in: %s\n' "${unlicensed[@]}" >&2
  exit 1
fi
