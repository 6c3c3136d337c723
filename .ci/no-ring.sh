#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The suite once more with io_uring turned off machine-wide
# (kernel.io_uring_disabled=2, Linux 6.6 and later), as an administrator
# may have it: every test passes, or skips and says why, and the command
# gives its results by its plain system calls. The same run has a tmpfs on
# /tmp, where the tests make their scratch folders, as many machines have
# it (mounted as systemd's tmp.mount mounts it, in a mount namespace of its
# own: nothing else sees it), so that one more run of the suite covers both.
#
#   .ci/no-ring.sh [BUILD]    # default: build (the README's build folder;
#                             # not below /tmp, which the tmpfs hides)
#
# The setting is put back as it was when the script ends, however it ends.
# Where it cannot be set (an older kernel, not root, a read-only /proc/sys
# in a container) the script says so and does nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
knob=/proc/sys/kernel/io_uring_disabled
[[ $(realpath -m "$build") != /tmp/* ]] || {
  echo "no-ring: $build is below /tmp, which the run's tmpfs hides" >&2
  exit 2
}

if ! [[ -e $knob ]] || ! (: >>"$knob") 2>/dev/null; then
  echo "no-ring: $knob cannot be set here; nothing run"
  exit 0
fi
old=$(<"$knob")
trace=$(mktemp)
trap 'echo "$old" >"$knob"; rm -f "$trace"' EXIT
echo 2 >"$knob"

# The refusal is what the command meets: no ring can be set up.
strace -f -e trace=io_uring_setup -o "$trace" "$build/hashwick" src/main.cc src/fs.cc >/dev/null
if grep -q 'io_uring_setup(.*= [0-9]' "$trace"; then
  echo "no-ring: io_uring is still set up with $knob at 2" >&2
  exit 1
fi
# (Expanded by the shell in the namespace.)
# shellcheck disable=SC2016
if unshare -m mount -t tmpfs tmpfs /tmp 2>/dev/null; then
  unshare -m sh -c 'mount -t tmpfs -o mode=1777,strictatime,nosuid,nodev,size=50%,nr_inodes=1m \
    tmpfs /tmp && echo "no-ring: /tmp is $(findmnt -n -o FSTYPE,OPTIONS /tmp)" &&
    exec ctest --test-dir "$1" -j 2 --output-on-failure' sh "$build"
else
  echo "no-ring: no mount namespace here for a tmpfs on /tmp; the suite runs on this /tmp"
  ctest --test-dir "$build" -j 2 --output-on-failure
fi
