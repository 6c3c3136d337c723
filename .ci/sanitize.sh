#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer; the first report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

# A report ends the command with status 86, which no test expects.
export ASAN_OPTIONS=exitcode=86:halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1
export UBSAN_OPTIONS=exitcode=86:halt_on_error=1:print_stacktrace=1

# The asan preset: RelWithDebInfo with -DHASHWICK_SANITIZE=ON, in build-asan.
cmake --preset asan
cmake --build --preset asan
ctest --preset asan
