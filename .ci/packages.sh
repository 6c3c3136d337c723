#!/usr/bin/env bash
# Packaging check: the manual page lints clean, `cmake --install` lays out
# the binary and the manual page, and the .deb built by `--target package`
# declares its dependencies and installs and removes cleanly with dpkg.
# The packages come from the one documented command,
# `cmake --build build --target packages` (.deb, .tar.gz and Windows .zip).
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/install.sh
# file: CPack's .deb generator needs it; man-db: `man -w` below.
install_missing cmake g++ make libgtest-dev dpkg-dev mandoc groff-base g++-mingw-w64-x86-64 \
  file man-db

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
for f in bin/hashwick share/man/man1/hashwick.1; do
  [[ -f $stage/$f ]] || fail "cmake --install left out $f"
done
[[ $("$stage/bin/hashwick" abc) == 900150983cd24fb0d6963f7d28e17f72 ]] || fail "installed binary"

# 3. The packages.
rm -rf build/packages
cmake --build build --target packages
deb=$(ls build/packages/hashwick_*.deb)
tar -tzf build/packages/hashwick-*-Linux.tar.gz | grep -q '/bin/hashwick$' || fail ".tar.gz"
zip=$(ls build/packages/hashwick-*-win64.zip)
for f in hashwick.exe README.md; do
  cmake -E tar tf "$zip" | grep -q "^hashwick-[^/]*/$f\$" || fail ".zip lacks $f"
done
# Depends comes from the libraries the binary links; a statically linked
# command (the default) links none and needs none.
if readelf -d build/hashwick | grep -q NEEDED; then
  dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "the .deb declares no dependencies"
fi

# 4. dpkg install and removal, unless a hashwick package is installed here.
if dpkg -s hashwick >/dev/null 2>&1; then
  echo "packages: hashwick is installed on this machine; dpkg round trip skipped"
else
  installed=true
  dpkg -i "$deb"
  [[ $(hashwick abc) == 900150983cd24fb0d6963f7d28e17f72 ]] || fail "/usr/bin/hashwick"
  man -w hashwick | grep -qx /usr/share/man/man1/hashwick.1 || fail "man page not found by man"
  dpkg -P hashwick
  installed=false
  [[ ! -e /usr/bin/hashwick && ! -e /usr/share/man/man1/hashwick.1 ]] || fail "dpkg left files"
fi
echo "packages: ok ($(basename "$deb"))"
