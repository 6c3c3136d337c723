#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The suite once more with io_uring turned off machine-wide
# (kernel.io_uring_disabled=2, Linux 6.6 and later), as an administrator
# may have it: every test passes, or skips and says why, and the command
# gives its results by its plain system calls.
#
#   .ci/no-ring.sh [BUILD]    # default: build (the README's build folder)
#
# The setting is put back as it was when the script ends, however it ends.
# Where it cannot be set (an older kernel, not root, a read-only /proc/sys
# in a container) the script says so and does nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
knob=/proc/sys/kernel/io_uring_disabled

if ! [[ -e $knob ]] || ! (: >>"$knob") 2>/dev/null; then
  echo "no-ring: $knob cannot be set here; nothing run"
  exit 0
fi
old=$(<"$knob")
trace=$(mktemp)
trap 'echo "$old" >"$knob"; rm -f "$trace"' EXIT
echo 2 >"$knob"

# The refusal is what the command meets: no ring can be set up.
strace -f -e trace=io_uring_setup -o "$trace" "$build/hashwick" -r src >/dev/null
if grep -q 'io_uring_setup(.*= [0-9]' "$trace"; then
  echo "no-ring: io_uring is still set up with $knob at 2" >&2
  exit 1
fi
ctest --test-dir "$build" -j 2 --output-on-failure
