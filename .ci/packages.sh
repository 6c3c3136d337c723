#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Packaging check: the manual page lints clean, `cmake --install` lays out
# the binary and the manual page, and the .deb built by `--target package`
# declares its dependencies, passes lintian with no error and no warning,
# and installs and removes cleanly with dpkg. The arm64 .deb and .tar.gz
# carry an AArch64 program, the .deb says arm64 and passes lintian too.
# The packages come from the one documented command,
# `cmake --build build --target packages` (.deb and .tar.gz for amd64 and
# arm64, and the Windows .zip), which lists them all in SHA256SUMS.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/install.sh
# file: CPack's .deb generator needs it; man-db: `man -w` below.
# zip: the .zip is packed again with it, the same way every time.
install_missing cmake g++ make libgtest-dev dpkg-dev mandoc groff-base g++-mingw-w64-x86-64 \
  g++-aarch64-linux-gnu file zip man-db lintian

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

# The arm64 pair, from the cross build: an AArch64 program in each, static
# in the archive and linking the C library in the .deb, as for amd64.
deb_arm64=$(ls build/packages/hashwick_*_arm64.deb)
tgz_arm64=$(ls build/packages/hashwick-*-Linux-arm64.tar.gz)
listing=$(tar -tzf "$tgz_arm64")
for f in bin/hashwick share/man/man1/hashwick.1 share/doc/hashwick/LICENSE; do
  grep -q "^hashwick-[^/]*/$f\$" <<<"$listing" || fail ".tar.gz (arm64) lacks $f"
done
listing=$(dpkg-deb -c "$deb_arm64")
for f in usr/bin/hashwick usr/share/man/man1/hashwick.1.gz usr/share/doc/hashwick/copyright \
  usr/share/doc/hashwick/changelog.Debian.gz; do
  grep -q " \./$f\$" <<<"$listing" || fail ".deb (arm64) lacks /$f"
done
[[ $(dpkg-deb -f "$deb_arm64" Architecture) == arm64 ]] || fail "the arm64 .deb is not for arm64"
dpkg-deb -f "$deb_arm64" Depends | grep -q libc6 || fail "the arm64 .deb declares no dependencies"
mkdir "$stage/arm64" "$stage/arm64-deb"
tar -xzf "$tgz_arm64" -C "$stage/arm64" --wildcards '*/bin/hashwick'
dpkg-deb -x "$deb_arm64" "$stage/arm64-deb"
for program in "$stage"/arm64/hashwick-*/bin/hashwick "$stage/arm64-deb/usr/bin/hashwick"; do
  [[ $(file -b "$program") == *"ARM aarch64"* ]] || fail "not an AArch64 program: $program"
done
[[ $(readelf -d "$stage"/arm64/hashwick-*/bin/hashwick) != *NEEDED* ]] ||
  fail "the arm64 .tar.gz's program is not static"
lintian --fail-on error,warning "$deb_arm64" || fail "lintian: errors or warnings on $deb_arm64"
for f in "$deb_arm64" "$tgz_arm64"; do
  grep -qx "${f##*/}: OK" <<<"$sums" || fail "SHA256SUMS lacks ${f##*/}"
done

# 4. dpkg install and removal, unless a hashwick package is installed here.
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
