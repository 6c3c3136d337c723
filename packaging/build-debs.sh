#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Debian packages the way Debian makes them: the source tarball
# unpacked, packaging/debian put in place as debian/, and dpkg-buildpackage,
# first for this machine's architecture (the source package and the .deb;
# dh_auto_test runs the tests unless DEB_BUILD_OPTIONS holds nocheck),
# then a cross build for each other architecture named (with the cross and
# nocheck profiles). The .debs are copied to OUTDIR; the source package,
# the .changes, .buildinfo and each build's log stay in WORKDIR, for
# lintian and blhc.
#   packaging/build-debs.sh hashwick-0.1.0.tar.gz WORKDIR OUTDIR amd64 arm64 armhf
set -euo pipefail
if (($# < 4)); then
  echo "usage: $0 TARBALL WORKDIR OUTDIR ARCH..." >&2
  exit 2
fi
tarball=$(realpath "$1") work=$2 out=$(realpath "$3")
shift 3

fail() {
  echo "build-debs: $*" >&2
  exit 1
}
for tool in dpkg-buildpackage dh; do
  command -v "$tool" >/dev/null ||
    fail "$tool is missing: apt-get install dpkg-dev debhelper (and for another processor" \
      "its cross compiler and libraries: see CONTRIBUTING.md)"
done

# hashwick-0.1.0.tar.gz: the source name and the upstream version.
base=${tarball##*/}
base=${base%.tar.gz}
name=${base%-*} upstream=${base##*-}
rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
cp "$tarball" "$work/${name}_$upstream.orig.tar.gz"
tar -xzf "$tarball" -C "$work"
tree=$work/$base
[[ -d $tree/packaging/debian ]] || fail "$base has no packaging/debian"
cp -R "$tree/packaging/debian" "$tree/debian"
version=$(cd "$tree" && dpkg-parsechangelog -S Version)
[[ ${version%-*} == "$upstream" ]] ||
  fail "packaging/debian/changelog is for $version, the sources for $upstream: add an entry"

# dpkg-buildpackage dates the packages from debian/changelog. Run from
# a make (the packages target), this would hand the make's flags down to
# the build's, whose -s hides the compile commands that blhc reads: the
# build gets its own, and one job for each processor.
unset MAKEFLAGS MFLAGS MAKELEVEL MAKEOVERRIDES
host=$(dpkg --print-architecture)
for arch in "$@"; do
  if [[ $arch == "$host" ]]; then
    options=()
  else
    # (-P takes a comma-separated list of build profiles.)
    # shellcheck disable=SC2054
    options=(-B -a "$arch" -Pcross,nocheck)
  fi
  log=$work/${name}_${version}_$arch.build
  echo "build-debs: dpkg-buildpackage ${options[*]} (log: $log)"
  if ! (cd "$tree" && env -u SOURCE_DATE_EPOCH dpkg-buildpackage -us -uc -Jauto "${options[@]}") >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    fail "dpkg-buildpackage ${options[*]} failed; the whole log is $log"
  fi
  cp "$work/${name}_${version}_$arch.deb" "$out/"
done
