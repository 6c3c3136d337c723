#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tries the project as a newcomer would, on a fresh minimal Debian 12 made
# with debootstrap, whose /tmp is a tmpfs as on many machines: as root in
# /root/hashwick (a folder only root may enter), a build and install with
# only cmake, make and g++ present, then the README's prerequisites line,
# its test command and the whole CI; then, as an ordinary user in their
# home folder, the test command again, where the cases that need root must
# skip and say why.
#
# Before those, each install line of the docs that sets up a build is
# tried alone on a fresh copy of the new system (an overlay whose lower
# folder is the bootstrapped tree, discarded after): the lines of its code
# block up to it (CONTRIBUTING.md's `dpkg --add-architecture`), then the
# configure of the build the doc gives after it. A line sets up a build
# when it is an `apt-get install` of the docs' code blocks that installs
# cmake; its build is the next command line of that doc that begins with
# `cmake`, and its configure that command's first part (`cmake -S . -B
# build`, `cmake --preset arm64`). Lines that install cmake are the ones
# a build follows; the others are for running what is built (man-db for
# `man hashwick`, the .deb itself) and are not tried here. The step fails
# if the install or the configure fails, or if the configure says a part
# is off that the build needs: the tests ("Tests: off", or HASHWICK_TESTS
# off in the cache, as a cross build without GoogleTest's source or qemu
# leaves it) where the build runs ctest or makes the packages (whose .deb
# build runs them), io_uring
# and Google Benchmark where the line installs liburing-dev or
# libbenchmark-dev for this machine. A build of the packages target is
# not run (its cross builds and .debs take long): what it needs is proved
# by the configures it makes (the win64 preset, and the arm64 and armhf
# presets with io_uring required) and by dpkg-checkbuilddeps on
# packaging/debian/control for amd64, and for arm64 and armhf with the
# cross and nocheck profiles. These steps took 4, 10 and 5 minutes (the
# README's, the packages' and the cross build's line) on a busy two-core
# machine, most of it apt-get's download and unpacking.
#
#   .ci/fresh-debian.sh [--keep] [--install-lines] [DIR]
#
# Run as root on a Debian 12 host; it clones the checkout's committed HEAD.
# DIR defaults to a new folder under /var/tmp and is removed afterwards
# unless --keep is given. --install-lines runs the bootstrap and the steps
# of the docs' install lines only (about 20 minutes). Every step runs even
# when an earlier one failed; the table at the end gives each step's time
# and result, and the status is 1 if any step failed. Not part of .ci/run:
# it takes about an hour and needs the network.

# The functions below run through `step` and the EXIT trap, where the
# checker does not follow them (it calls them unreachable).
# shellcheck disable=SC2317
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)

keep=false only_lines=false
while [[ ${1:-} == --* ]]; do
  case $1 in
    --keep) keep=true ;;
    --install-lines) only_lines=true ;;
    *)
      echo "fresh-debian: unknown option $1" >&2
      exit 2
      ;;
  esac
  shift
done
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

mounted=() layers=()
unmount_to() { # N: unmounts, last first, all but the first N of the mounts
  local i
  for ((i = ${#mounted[@]} - 1; i >= $1; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  mounted=("${mounted[@]:0:$1}")
}
cleanup() {
  unmount_to 0
  local layer
  for layer in "${layers[@]}"; do
    findmnt -rn -o TARGET | grep -q "^$layer/" || rm -rf --one-file-system "$layer"
  done
  if $keep; then
    echo "fresh-debian: kept $dir"
  else
    # Only once nothing is mounted below it any more.
    findmnt -rn -o TARGET | grep -q "^$dir/" || rm -rf --one-file-system "$dir"
  fi
}
trap cleanup EXIT

mount_into() { # ROOT TYPE-OR-BIND SOURCE TARGET [OPTIONS]
  mkdir -p "$1/$4"
  if [[ $2 == bind ]]; then
    mount --bind "$3" "$1/$4"
  else
    mount -t "$2" ${5:+-o "$5"} "$3" "$1/$4"
  fi
  mounted+=("$1/$4")
}

# What a running system has mounted, /tmp in memory as many have it, as
# systemd's tmp.mount mounts it (the suites' scratch folders and the
# reproducible builds' clones go there).
system_mounts() { # ROOT
  mount_into "$1" proc proc proc
  mount_into "$1" sysfs sysfs sys
  mount_into "$1" bind /dev dev
  mount_into "$1" bind /dev/pts dev/pts
  mount_into "$1" tmpfs tmpfs dev/shm
  mount_into "$1" tmpfs tmpfs tmp mode=1777,strictatime,nosuid,nodev,size=50%,nr_inodes=1m
  chmod 1777 "$1/dev/shm" "$1/tmp"
}

# A clean environment inside, as a login would give.
in_root() { # ROOT USER COMMAND
  local home=/root
  [[ $2 == root ]] || home=/home/$2
  chroot --userspec="$2:$2" "$1" /usr/bin/env -i HOME="$home" USER="$2" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
    bash -c "cd && $3"
}
in_chroot() { # USER COMMAND
  in_root "$dir" "$@"
}

# The docs' own lines, so that what is proved is what they say.
# (The prerequisites line is the README's install line that installs cmake.
# A line not found leaves the variable empty, for the message below.)
prereq_line=$(grep -m 1 -E '^    apt-get update && apt-get install .* cmake( |$)' "$src/README.md" |
  sed 's/^    //' || true)
test_line=$(grep -m 1 -E '^    cmake .*ctest ' "$src/README.md" | sed 's/^    //' || true)
[[ -n $prereq_line && -n $test_line ]] || {
  echo "fresh-debian: the prerequisites or the test line not found in README.md" >&2
  exit 1
}

# The docs' install lines that set up a build (see above), one a line:
# "DOC<TAB>SETUP<TAB>BUILD", where SETUP is the lines of the code block
# up to the install line, each in braces, joined by " && ".
build_lines() {
  local doc i j k
  for doc in README.md CONTRIBUTING.md bench/README.md docs/*.md; do
    local blocks=() cmds=()
    # Each command line of the indented code blocks (continued lines
    # joined), with the number of its block.
    while IFS=$'\t' read -r j k; do
      blocks+=("$j")
      cmds+=("$k")
    done < <(awk '/^$/ { blank = 1; next }
      /^    / && (blank || code) {
        if (!code) block++
        code = 1; blank = 0
        line = $0; sub(/^ +/, "", line)
        cmd = cont ? cmd " " line : line
        if (cmd ~ /\\$/) { sub(/[ \t]*\\$/, "", cmd); cont = 1; next }
        cont = 0
        print block "\t" cmd
        next
      }
      { code = 0; blank = 0 }' "$src/$doc")
    for i in "${!cmds[@]}"; do
      [[ ${cmds[i]} == *'apt-get install '* && ${cmds[i]} =~ [[:space:]]cmake([[:space:]]|$) ]] || continue
      local setup='' build=''
      for ((j = 0; j <= i; j++)); do
        [[ ${blocks[j]} == "${blocks[i]}" ]] && setup+="${setup:+ && }{ ${cmds[j]}; }"
      done
      for ((k = i + 1; k < ${#cmds[@]}; k++)); do
        [[ ${cmds[k]} == 'cmake '* ]] && build=${cmds[k]} && break
      done
      printf '%s\t%s\t%s\n' "$doc" "$setup" "$build"
    done
  done
}
mapfile -t doc_builds < <(build_lines)
((${#doc_builds[@]})) || {
  echo "fresh-debian: no install line of the docs that installs cmake" >&2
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
  system_mounts "$dir"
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

# SETUP on a fresh copy of the new system (an overlay on it, discarded
# after), then the configure of BUILD; see the header for what fails.
install_line() { # SETUP BUILD
  local setup=$1 build=$2 configure=${2%% && *} n=${#mounted[@]} layer status=0
  [[ $configure == cmake* ]] || {
    echo "fresh-debian: no build follows the line in the docs" >&2
    return 1
  }
  layer=$(mktemp -d /var/tmp/hashwick-layer-XXXXXX)
  layers+=("$layer")
  mkdir "$layer/upper" "$layer/work" "$layer/root"
  mount -t overlay overlay -o "lowerdir=$dir,upperdir=$layer/upper,workdir=$layer/work" \
    "$layer/root"
  mounted+=("$layer/root")
  system_mounts "$layer/root"
  configured "$layer/root" "$setup" "$build" "$configure" || status=$?
  unmount_to "$n"
  rm -rf --one-file-system "$layer"
  return "$status"
}

# Whether the words of LINE hold WORD.
holds() { # LINE WORD
  [[ " $1 " =~ [[:space:]]$2[[:space:]] ]]
}

# Whether the configure's LOG does not say MESSAGE.
not_said() { # LOG MESSAGE
  ! grep -qF -- "$2" "$1" || {
    echo "fresh-debian: the configure says \"$2\"" >&2
    false
  }
}

configured() { # ROOT SETUP BUILD CONFIGURE
  local log=$1/root/configure.log
  in_root "$1" root "export DEBIAN_FRONTEND=noninteractive && $2 </dev/null" || return
  in_root "$1" root "cd hashwick && $4" 2>&1 | tee "$log" || return
  if [[ $3 =~ ctest|--target\ packages ]]; then
    not_said "$log" 'Tests: off' || return
    # A cross build leaves its tests out without a word when GoogleTest's
    # source or the emulator is missing: its cache says so.
    local built
    built=$(sed -n 's/^-- Build files have been written to: //p' "$log" | tail -n 1)
    grep -qx 'HASHWICK_TESTS:BOOL=ON' "$1$built/CMakeCache.txt" || {
      echo "fresh-debian: the tests are off in $built" >&2
      return 1
    }
  fi
  if holds "$2" liburing-dev; then not_said "$log" 'io_uring: off' || return; fi
  if holds "$2" libbenchmark-dev; then not_said "$log" 'Benchmarks: off' || return; fi
  [[ $3 == *'--target packages'* ]] || return 0
  # What the packages target configures and what its .debs' builds need
  # (cmake/packaging.cmake, packaging/build-debs.sh), short of building.
  in_root "$1" root "cd hashwick && cmake --preset win64 &&
    cmake --preset arm64 -DHASHWICK_REQUIRE_URING=ON &&
    cmake --preset armhf -DHASHWICK_REQUIRE_URING=ON &&
    dpkg-checkbuilddeps packaging/debian/control &&
    dpkg-checkbuilddeps -a arm64 -P cross,nocheck packaging/debian/control &&
    dpkg-checkbuilddeps -a armhf -P cross,nocheck packaging/debian/control"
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
for line in "${doc_builds[@]}"; do
  IFS=$'\t' read -r doc setup build <<<"$line"
  step "$doc's install line, then ${build%% && *}" install_line "$setup" "$build"
done
if ! $only_lines; then
  step "cmake, make and g++ alone: build, install, run (root)" minimal
  step "prerequisites (root)" in_chroot root "$prereq_line"
  step "README test command (root, /root/hashwick)" in_chroot root "cd hashwick && $test_line"
  step "CI=true .ci/run (root)" in_chroot root "cd hashwick && CI=true bash .ci/run </dev/null"
  step "README test command (tester, ~/hashwick)" ordinary_user
fi
echo
echo "fresh-debian: mirror $mirror, in $dir"
for i in "${!names[@]}"; do
  printf '%6d s  %-45s %s\n' "${times[i]}" "${names[i]}" "${results[i]}"
done
exit "$failed"
