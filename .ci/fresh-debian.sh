#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tries the project as a newcomer would, on a fresh minimal Debian 12 made
# with debootstrap: as root in /root/hashwick (a folder only root may
# enter), a build and install with only cmake, make and g++ present, then
# the README's prerequisites line, its test command and the whole CI; then,
# as an ordinary user in their home folder, the test command again, where
# the cases that need root must skip and say why.
#
#   .ci/fresh-debian.sh [--keep] [DIR]
#
# Run as root on a Debian 12 host; it clones the checkout's committed HEAD.
# DIR defaults to a new folder under /var/tmp and is removed afterwards
# unless --keep is given. Every step runs even when an earlier one failed;
# the table at the end gives each step's time and result, and the status
# is 1 if any step failed. Not part of .ci/run: it takes about 45 minutes
# and needs the network.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)

keep=false
if [[ ${1:-} == --keep ]]; then
  keep=true
  shift
fi
dir=${1:-$(mktemp -d /var/tmp/hashwick-fresh-XXXXXX)}
[[ $(id -u) == 0 ]] || {
  echo "fresh-debian: run as root (debootstrap, mount, chroot)" >&2
  exit 1
}
[[ -z $(ls -A "$dir" 2>/dev/null) ]] || {
  echo "fresh-debian: $dir is not empty" >&2
  exit 1
}

source "$src/.ci/install.sh"
install_missing debootstrap git

# The mirror this machine's own apt sources use.
sources=(/etc/apt/sources.list.d/*.sources)
mirror=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' "${sources[@]}" | head -n 1)
[[ -n $mirror ]] || {
  echo "fresh-debian: no URIs: line in ${sources[*]}" >&2
  exit 1
}

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  if $keep; then
    echo "fresh-debian: kept $dir"
  else
    # Only once nothing is mounted below it any more.
    findmnt -rn -o TARGET | grep -q "^$dir/" || rm -rf --one-file-system "$dir"
  fi
}
trap cleanup EXIT

mount_into() { # TYPE-OR-BIND SOURCE TARGET
  mkdir -p "$dir/$3"
  if [[ $1 == bind ]]; then
    mount --bind "$2" "$dir/$3"
  else
    mount -t "$1" "$2" "$dir/$3"
  fi
  mounted+=("$dir/$3")
}

# A clean environment inside, as a login would give.
in_chroot() { # USER COMMAND
  local home=/root
  [[ $1 == root ]] || home=/home/$1
  chroot --userspec="$1:$1" "$dir" /usr/bin/env -i HOME="$home" USER="$1" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
    bash -c "cd && $2"
}

# The docs' own lines, so that what is proved is what they say.
prereq_line=$(grep -m 1 -E '^    apt-get update && apt-get install .*libgtest-dev' "$src/README.md" |
  sed 's/^    //')
test_line=$(grep -m 1 -E '^    cmake .*ctest ' "$src/README.md" | sed 's/^    //')
[[ -n $prereq_line && -n $test_line ]] || {
  echo "fresh-debian: the prerequisites or the test line not found in README.md" >&2
  exit 1
}

names=() times=() results=()
failed=0
step() { # NAME COMMAND...
  local name=$1 start=$SECONDS status=0
  shift
  echo "=== fresh-debian: $name ($(date -u +%H:%M:%S) UTC)"
  "$@" || status=$?
  names+=("$name")
  times+=($((SECONDS - start)))
  if ((status == 0)); then results+=(ok); else
    results+=("FAILED ($status)")
    failed=1
  fi
  echo "=== fresh-debian: $name: ${results[-1]} after ${times[-1]} s"
}

bootstrap() {
  # The new root as any system has it (mktemp made it 700: nobody could
  # reach anything in it).
  chmod 755 "$dir"
  debootstrap --variant=minbase bookworm "$dir" "$mirror"
  # The host's sources (updates and security too) instead of debootstrap's one line.
  rm -f "$dir/etc/apt/sources.list"
  cp "${sources[@]}" "$dir/etc/apt/sources.list.d/"
  cp /etc/resolv.conf "$dir/etc/resolv.conf"
}

prepare() {
  mount_into proc proc proc
  mount_into sysfs sysfs sys
  mount_into bind /dev dev
  mount_into bind /dev/pts dev/pts
  mount_into tmpfs tmpfs dev/shm
  chmod 1777 "$dir/dev/shm"
  chmod 700 "$dir/root"
  git clone -q "$src" "$dir/root/hashwick"
  chroot "$dir" useradd --create-home --shell /bin/bash tester
  git clone -q "$src" "$dir/home/tester/hashwick"
  chroot "$dir" chown -R tester:tester /home/tester/hashwick
}

# The cases that need a second user skip, and the run says why.
ordinary_user() {
  in_chroot tester "cd hashwick && $test_line" || return
  local why
  why=$(in_chroot tester "cd hashwick &&
    build/tests/hashwick_e2e_tests --gtest_filter='*Unreadable*'" | grep -A 1 'Skipped$' || true)
  echo "$why"
  grep -q 'root' <<<"$why"
}

# With only a compiler and CMake: configure says the tests are off and goes
# on, and the command builds, installs and runs. What it installed is
# removed again, so that the checks after it meet only the packages.
minimal() {
  in_chroot root "apt-get update && apt-get install -y cmake g++ make" || return
  in_chroot root "cd hashwick && cmake -S . -B build-minimal | grep 'Tests: off' &&
    cmake --build build-minimal -j 2 && cmake --install build-minimal &&
    hashwick abc | grep -x 900150983cd24fb0d6963f7d28e17f72 && hashwick -r src >/dev/null &&
    xargs rm -f <build-minimal/install_manifest.txt && [ ! -e /usr/local/bin/hashwick ]"
}

step debootstrap bootstrap
step "mounts, clones, user tester" prepare
step "cmake, make and g++ alone: build, install, run (root)" minimal
step "prerequisites (root)" in_chroot root "$prereq_line"
step "README test command (root, /root/hashwick)" in_chroot root "cd hashwick && $test_line"
step "CI=true .ci/run (root)" in_chroot root "cd hashwick && CI=true bash .ci/run </dev/null"
step "README test command (tester, ~/hashwick)" ordinary_user

echo
echo "fresh-debian: mirror $mirror, in $dir"
for i in "${!names[@]}"; do
  printf '%6d s  %-45s %s\n' "${times[i]}" "${names[i]}" "${results[i]}"
done
exit "$failed"
