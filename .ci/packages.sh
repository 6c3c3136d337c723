#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Packaging check: the manual page lints clean, `cmake --install` lays out
# the binary and the manual page, and the one documented packages command,
# `cmake --build build --target packages`, makes every package and lists
# them all in SHA256SUMS: the source tarball (every file git tracks), the
# .deb for amd64, arm64 and armhf by dpkg-buildpackage from it (the tests
# run by dh_auto_test in the amd64 build), the static .tar.gz for each,
# and the Windows .zip. Each Linux package carries io_uring. lintian finds
# no error and no warning in the source package or any .deb, and every
# override has a written reason; blhc finds every flag in every build's
# log; every program is hardened; autopkgtest passes on the installed
# amd64 package, which then installs and removes cleanly with dpkg.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/install.sh
# file: the checks below; man-db: `man -w` below; zip: the .zip is packed
# again with it, the same way every time; git: the source tarball's list.
# The cross builds of the .debs need the target's liburing-dev, and its
# C++ runtime for dpkg-shlibdeps to find, from Debian's multiarch packages.
add_architectures arm64 armhf
install_missing cmake g++ make build-essential libgtest-dev liburing-dev dpkg-dev debhelper mandoc groff-base \
  g++-mingw-w64-x86-64 g++-aarch64-linux-gnu g++-arm-linux-gnueabihf file zip man-db git lintian \
  devscripts blhc autopkgtest strace liburing-dev:arm64 liburing-dev:armhf libstdc++6:arm64 \
  libstdc++6:armhf

fail() {
  echo "packages: $*" >&2
  exit 1
}

# 1. The manual page: no warning from either formatter.
lint=$(mandoc -T lint -W warning man/hashwick.1 2>&1; groff -ww -man -z man/hashwick.1 2>&1)
[[ -z $lint ]] || fail "man page warnings:"$'\n'"$lint"

# 2. The build and `cmake --install` into a scratch prefix.
# (All of it: cpack builds all before it installs, one job at a time.)
cmake -S . -B build
cmake --build build -j 2
stage=$(mktemp -d)
# On any exit, a failure included, nothing of this check stays behind, so
# the next run checks the same things again.
installed=false
cleanup() {
  rm -rf "$stage"
  if $installed; then dpkg -P hashwick >/dev/null || true; fi
}
trap cleanup EXIT
cmake --install build --prefix "$stage"
for f in bin/hashwick share/man/man1/hashwick.1 share/doc/hashwick/LICENSE; do
  [[ -f $stage/$f ]] || fail "cmake --install left out $f"
done
[[ $("$stage/bin/hashwick" abc) == 900150983cd24fb0d6963f7d28e17f72 ]] || fail "installed binary"

# 3. The packages.
rm -rf build/packages
cmake --build build --target packages
version=$(sed -n 's/^project(hashwick VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
debversion=$(cd packaging && dpkg-parsechangelog -l debian/changelog -S Version)
packages=build/packages
source_tarball=$packages/hashwick-$version.tar.gz
# (Each listing is read whole: `grep -q` quitting early would cut the
# lister off with SIGPIPE, and pipefail would count that as a failure.)
# SHA256SUMS: one line for each package, and each matches.
sums=$(cd "$packages" && sha256sum -c SHA256SUMS) || fail "SHA256SUMS does not match:"$'\n'"$sums"
for f in "$packages"/*; do
  [[ ${f##*/} == SHA256SUMS ]] || grep -qx "${f##*/}: OK" <<<"$sums" || fail "SHA256SUMS lacks ${f##*/}"
done
# The source tarball: every file git tracks, and nothing else.
diff <(git ls-files | sed "s|^|hashwick-$version/|") <(tar -tzf "$source_tarball") ||
  fail "the source tarball does not hold exactly the files git tracks"
zip=$packages/hashwick-$version-win64.zip
listing=$(cmake -E tar tf "$zip")
for f in hashwick.exe README.md LICENSE; do
  grep -q "^hashwick-[^/]*/$f\$" <<<"$listing" || fail ".zip lacks $f"
done

# Per Linux architecture: the .tar.gz's program is static and for the
# processor, so it runs on any Linux of it; the .deb's links the system's
# libraries, liburing among them, and Depends names them (shlibdeps).
declare -A machine=([amd64]="x86-64" [arm64]="ARM aarch64" [armhf]="ARM, EABI5")
declare -A suffix=([amd64]="" [arm64]="-arm64" [armhf]="-armhf")
for arch in amd64 arm64 armhf; do
  deb=$packages/hashwick_${debversion}_$arch.deb
  tgz=$packages/hashwick-$version-Linux${suffix[$arch]}.tar.gz
  [[ -f $deb && -f $tgz ]] || fail "no $arch .deb or .tar.gz in $packages"
  listing=$(tar -tzf "$tgz")
  for f in bin/hashwick share/man/man1/hashwick.1 share/doc/hashwick/LICENSE; do
    grep -q "^hashwick-[^/]*/$f\$" <<<"$listing" || fail ".tar.gz ($arch) lacks $f"
  done
  listing=$(dpkg-deb -c "$deb")
  for f in usr/bin/hashwick usr/share/man/man1/hashwick.1.gz usr/share/doc/hashwick/copyright \
    usr/share/doc/hashwick/changelog.gz usr/share/doc/hashwick/changelog.Debian.gz \
    usr/share/doc/hashwick/README.md.gz; do
    grep -q " \./$f\$" <<<"$listing" || fail ".deb ($arch) lacks /$f"
  done
  [[ $(dpkg-deb -f "$deb" Architecture) == "$arch" ]] || fail "the $arch .deb is not for $arch"
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in libc6 liburing2 libstdc++6; do
    [[ $depends == *"$library "* ]] || fail "the $arch .deb does not depend on $library: $depends"
  done
  mkdir "$stage/$arch" "$stage/$arch-deb"
  tar -xzf "$tgz" -C "$stage/$arch" --wildcards '*/bin/hashwick'
  dpkg-deb -x "$deb" "$stage/$arch-deb"
  for program in "$stage/$arch"/hashwick-*/bin/hashwick "$stage/$arch-deb/usr/bin/hashwick"; do
    [[ $(file -b "$program") == *"${machine[$arch]}"* ]] || fail "not an $arch program: $program"
  done
  [[ $(readelf -d "$stage/$arch"/hashwick-*/bin/hashwick) != *NEEDED* ]] ||
    fail "the $arch .tar.gz's program is not static"
  readelf -d "$stage/$arch-deb/usr/bin/hashwick" | grep -q 'NEEDED.*\[liburing\.so' ||
    fail "the $arch .deb's program does not link liburing"
done
# The static programs carry io_uring too: each cross build was configured
# to require it, and the amd64 one, run here on operands (whose names it
# would look up through the ring on a network file system), sets a ring up.
for arch in arm64 armhf; do
  grep -qx 'HASHWICK_REQUIRE_URING:BOOL=ON' "build-$arch/CMakeCache.txt" ||
    fail "the $arch .tar.gz was not built requiring io_uring"
done
strace -f -e trace=io_uring_setup -o "$stage/strace" "$stage"/amd64/hashwick-*/bin/hashwick src/main.cc src/fs.cc >/dev/null
grep -q 'io_uring_setup(.*) = [0-9]' "$stage/strace" ||
  fail "the amd64 .tar.gz's program set no ring up:"$'\n'"$(cat "$stage/strace")"

# Debian's checkers. lintian: no error and no warning, on the source
# package and on every .deb, and no override without a comment above it
# that gives the reason. blhc: every build's log shows the hardening flags
# on every compile and link. (Make's progress lines are not its commands:
# with many jobs a command is printed some lines after its progress line,
# which blhc would take for a build that hides its commands.)
dsc=build/debian/hashwick_$debversion.dsc
for f in "$dsc" "$packages"/hashwick_*.deb; do
  lintian --fail-on error,warning "$f" || fail "lintian: errors or warnings on $f"
done
for f in packaging/debian/*lintian-overrides packaging/debian/source/lintian-overrides; do
  [[ -f $f ]] || continue
  awk '!/^#/ && NF && prev !~ /^#/ { bad = 1; print FILENAME ": no reason for: " $0 } { prev = $0 }
    END { exit bad }' "$f" || fail "lintian overrides without a reason"
done
# debian/copyright gives LICENSE's holder and terms.
holder=$(sed -n 's/^Copyright (c) //p' LICENSE)
grep -qx "Copyright: $holder" packaging/debian/copyright || fail "debian/copyright: not $holder"
diff <(sed -n '/^Permission/,$p' LICENSE | sed -e 's/^$/./' -e 's/^/ /') \
  <(sed -n '/^ Permission/,$p' packaging/debian/copyright) || fail "debian/copyright: not LICENSE's terms"
for log in build/debian/hashwick_"$debversion"_*.build; do
  blhc --all --ignore-line '\[ *[0-9]+%\] Building (C|CXX) object .*' "$log" ||
    fail "blhc: flags missing in $log"
done

# 4. Hardening. Each .deb's program: every protection hardening-check
# knows, but control-flow protection, which no program linked on Debian 12
# can show (its C library's start files carry no IBT/SHSTK note). The
# static programs cannot be judged by hardening-check, which looks for the
# protections in what a program imports: tests/static-hardening.sh reads
# them with readelf, each program with the library of its build.
# Each is position independent (static-pie) but armhf's, whose C library
# cannot link static-pie (CMakeLists.txt). The Windows program: address
# randomization (with high entropy) and no-execute data.
for program in "$stage"/*-deb/usr/bin/hashwick; do
  hardening-check --nocfprotection "$program" || fail "not hardened: $program"
done
declare -A build=([amd64]=build [arm64]=build-arm64 [armhf]=build-armhf)
declare -A pie=([amd64]="" [arm64]="" [armhf]=--no-pie)
for arch in amd64 arm64 armhf; do
  for program in "$stage/$arch"/hashwick-*/bin/hashwick; do
    bash tests/static-hardening.sh "${pie[$arch]}" "$program" "${build[$arch]}/libhashwick_core.a" ||
      fail "the $arch .tar.gz's program is not hardened"
  done
done
bash tests/static-hardening.sh build/hashwick build/libhashwick_core.a ||
  fail "build/hashwick is not hardened"
pe=$(x86_64-w64-mingw32-objdump -p build-win64/hashwick.exe)
for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
  grep -qw "$flag" <<<"$pe" || fail "hashwick.exe lacks $flag"
done

# 5. autopkgtest on the installed amd64 package (the null runner: this
# machine), then dpkg's removal; unless a hashwick package is installed
# here.
deb=$packages/hashwick_${debversion}_amd64.deb
if dpkg -s hashwick >/dev/null 2>&1; then
  echo "packages: hashwick is installed on this machine; autopkgtest and dpkg round trip skipped"
else
  installed=true
  autopkgtest --output-dir "$stage/autopkgtest" "$deb" "$dsc" -- null ||
    fail "autopkgtest failed"
  dpkg -s hashwick >/dev/null 2>&1 || dpkg -i "$deb"
  [[ $(hashwick abc) == 900150983cd24fb0d6963f7d28e17f72 ]] || fail "/usr/bin/hashwick"
  man -w hashwick | grep -qx /usr/share/man/man1/hashwick.1.gz || fail "man page not found by man"
  dpkg -P hashwick
  installed=false
  [[ ! -e /usr/bin/hashwick && ! -e /usr/share/man/man1/hashwick.1.gz ]] || fail "dpkg left files"
fi
echo "packages: ok ($(cd "$packages" && echo *))"
