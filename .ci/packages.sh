#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Packaging check: the manual page lints clean, `cmake --install` lays out
# the binary and the manual page, and the .deb built by `--target package`
# declares its dependencies, passes lintian with no error and no warning,
# and installs and removes cleanly with dpkg. The arm64 and armhf .deb and
# .tar.gz carry a program for their processor, each .deb names its
# architecture and passes lintian too. The packages come from the one
# documented command, `cmake --build build --target packages` (.deb and
# .tar.gz for amd64, arm64 and armhf, and the Windows .zip), which lists
# them all in SHA256SUMS. Every program is hardened (step 4).
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/install.sh
# file: CPack's .deb generator needs it; man-db: `man -w` below.
# zip: the .zip is packed again with it, the same way every time.
install_missing cmake g++ make libgtest-dev liburing-dev dpkg-dev mandoc groff-base g++-mingw-w64-x86-64 \
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf file zip man-db lintian devscripts

fail() {
  echo "packages: $*" >&2
  exit 1
}

# 1. The manual page: no warning from either formatter.
lint=$(mandoc -T lint -W warning man/hashwick.1 2>&1; groff -ww -man -z man/hashwick.1 2>&1)
[[ -z $lint ]] || fail "man page warnings:"$'\n'"$lint"

# 2. The build and `cmake --install` into a scratch prefix.
cmake -S . -B build
cmake --build build -j 2 --target hashwick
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
deb=$(ls build/packages/hashwick_*_amd64.deb)
# (Each listing is read whole: `grep -q` quitting early would cut the
# lister off with SIGPIPE, and pipefail would count that as a failure.)
tgz=$(ls build/packages/hashwick-*-Linux.tar.gz)
listing=$(tar -tzf "$tgz")
for f in bin/hashwick share/doc/hashwick/LICENSE; do
  grep -q "^hashwick-[^/]*/$f\$" <<<"$listing" || fail ".tar.gz lacks $f"
done
zip=$(ls build/packages/hashwick-*-win64.zip)
listing=$(cmake -E tar tf "$zip")
for f in hashwick.exe README.md LICENSE; do
  grep -q "^hashwick-[^/]*/$f\$" <<<"$listing" || fail ".zip lacks $f"
done
# SHA256SUMS: one line for each package, and each matches.
sums=$(cd build/packages && sha256sum -c SHA256SUMS) || fail "SHA256SUMS does not match:"$'\n'"$sums"
for f in "$deb" "$tgz" "$zip"; do
  grep -qx "${f##*/}: OK" <<<"$sums" || fail "SHA256SUMS lacks ${f##*/}"
done
# The archives' programs are fully static, so they run anywhere; the .deb's
# links the C library, and Depends names it.
tar -xzf "$tgz" -C "$stage" --wildcards '*/bin/hashwick'
[[ $(readelf -d "$stage"/hashwick-*/bin/hashwick) != *NEEDED* ]] ||
  fail "the .tar.gz's program is not static"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "the .deb declares no dependencies"
# Debian's own checker: no error and no warning.
lintian --fail-on error,warning "$deb" || fail "lintian: errors or warnings on $deb"

# The arm64 and armhf pairs, from the cross builds: a program for the
# processor in each, static in the archive and linking the C library in the
# .deb, as for amd64.
declare -A machine=([arm64]="ARM aarch64" [armhf]="ARM, EABI5")
for arch in arm64 armhf; do
  deb_cross=$(ls build/packages/hashwick_*_"$arch".deb)
  tgz_cross=$(ls build/packages/hashwick-*-Linux-"$arch".tar.gz)
  listing=$(tar -tzf "$tgz_cross")
  for f in bin/hashwick share/man/man1/hashwick.1 share/doc/hashwick/LICENSE; do
    grep -q "^hashwick-[^/]*/$f\$" <<<"$listing" || fail ".tar.gz ($arch) lacks $f"
  done
  listing=$(dpkg-deb -c "$deb_cross")
  for f in usr/bin/hashwick usr/share/man/man1/hashwick.1.gz usr/share/doc/hashwick/copyright \
    usr/share/doc/hashwick/changelog.Debian.gz; do
    grep -q " \./$f\$" <<<"$listing" || fail ".deb ($arch) lacks /$f"
  done
  [[ $(dpkg-deb -f "$deb_cross" Architecture) == "$arch" ]] || fail "the $arch .deb is not for $arch"
  dpkg-deb -f "$deb_cross" Depends | grep -q libc6 || fail "the $arch .deb declares no dependencies"
  mkdir "$stage/$arch" "$stage/$arch-deb"
  tar -xzf "$tgz_cross" -C "$stage/$arch" --wildcards '*/bin/hashwick'
  dpkg-deb -x "$deb_cross" "$stage/$arch-deb"
  for program in "$stage/$arch"/hashwick-*/bin/hashwick "$stage/$arch-deb/usr/bin/hashwick"; do
    [[ $(file -b "$program") == *"${machine[$arch]}"* ]] || fail "not an $arch program: $program"
  done
  [[ $(readelf -d "$stage/$arch"/hashwick-*/bin/hashwick) != *NEEDED* ]] ||
    fail "the $arch .tar.gz's program is not static"
  lintian --fail-on error,warning "$deb_cross" || fail "lintian: errors or warnings on $deb_cross"
  for f in "$deb_cross" "$tgz_cross"; do
    grep -qx "${f##*/}: OK" <<<"$sums" || fail "SHA256SUMS lacks ${f##*/}"
  done
done

# 4. Hardening. Each .deb's program: every protection hardening-check
# knows, but control-flow protection, which no program linked on Debian 12
# can show (its C library's start files carry no IBT/SHSTK note). The
# static programs cannot be judged by hardening-check, which looks for the
# protections in what a program imports (and their C library has them
# anyway): the code they are built from must call the stack protector's
# and the fortified functions, and every static program must have
# read-only relocations. The Windows program: address randomization (with
# high entropy) and no-execute data.
dpkg-deb -x "$deb" "$stage/amd64-deb"
for program in "$stage/amd64-deb/usr/bin/hashwick" "$stage"/arm*-deb/usr/bin/hashwick; do
  hardening-check --nocfprotection "$program" || fail "not hardened: $program"
done
for library in build{,-arm64,-armhf}/libhashwick_core.a; do
  symbols=$(readelf -sW "$library")
  grep -q 'UND __stack_chk_fail$' <<<"$symbols" || fail "no stack protector in $library"
  grep -qE 'UND __[a-z0-9_]+_chk$' <<<"$symbols" || fail "no fortified functions in $library"
done
for program in "$stage"/hashwick-*/bin/hashwick "$stage"/arm*/hashwick-*/bin/hashwick build/hashwick; do
  readelf -lW "$program" | grep -q GNU_RELRO || fail "no read-only relocations in $program"
done
pe=$(x86_64-w64-mingw32-objdump -p build-win64/hashwick.exe)
for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
  grep -qw "$flag" <<<"$pe" || fail "hashwick.exe lacks $flag"
done

# 5. dpkg install and removal, unless a hashwick package is installed here.
if dpkg -s hashwick >/dev/null 2>&1; then
  echo "packages: hashwick is installed on this machine; dpkg round trip skipped"
else
  installed=true
  dpkg -i "$deb"
  [[ $(hashwick abc) == 900150983cd24fb0d6963f7d28e17f72 ]] || fail "/usr/bin/hashwick"
  man -w hashwick | grep -qx /usr/share/man/man1/hashwick.1.gz || fail "man page not found by man"
  dpkg -P hashwick
  installed=false
  [[ ! -e /usr/bin/hashwick && ! -e /usr/share/man/man1/hashwick.1.gz ]] || fail "dpkg left files"
fi
echo "packages: ok ($(basename "$deb"))"
