#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Reproducibility check: the packages command, run twice on the committed
# HEAD, in two clones in folders of different names, makes the same bytes:
# the source tarball, the .debs (dpkg-buildpackage; the tests, which make
# nothing that is packed, left out: DEB_BUILD_OPTIONS=nocheck), the
# .tar.gz and the .zip. The second run differs in all that must not
# matter: its clock is moved (faketime), its time zone, locale and umask
# are others, and, when this runs as root, it runs as another user (uid
# 65534). Every file in the packages folder is compared, SHA256SUMS
# included; the first that differs is shown with diffoscope when it is
# installed (it is not installed for this: it is large), else as the first
# differing bytes.
#   .ci/reproducible.sh [--first DIR]
# --first takes DIR (a packages folder the packages command made from this
# commit, as .ci/packages.sh leaves it in CI) as the first run's.
set -euo pipefail
cd "$(dirname "$0")/.."

source .ci/install.sh
add_architectures arm64 armhf
install_missing cmake g++ make build-essential dpkg-dev debhelper file g++-mingw-w64-x86-64 \
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf zip faketime git liburing-dev liburing-dev:arm64 \
  liburing-dev:armhf libstdc++6:arm64 libstdc++6:armhf

fail() {
  echo "reproducible: $*" >&2
  exit 1
}

first_packages=
if [[ ${1-} == --first ]]; then
  first_packages=$(realpath "$2")
  [[ -s $first_packages/SHA256SUMS ]] || fail "no SHA256SUMS in $first_packages"
fi

start=$SECONDS
commit=$(git rev-parse HEAD)
scratch=$(mktemp -d /tmp/hashwick-reproducible-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
# Folders of different names and lengths, so that a build path in any
# package makes it differ.
first=$scratch/first
second=$scratch/second-build-of-the-same-commit
dirs=("$first" "$second")
[[ -z $first_packages ]] || dirs=("$second")
for dir in "${dirs[@]}"; do
  git clone --quiet --no-hardlinks --no-checkout . "$dir"
  git -C "$dir" checkout --quiet --detach "$commit"
done

# The packages command as CONTRIBUTING.md gives it (with two jobs), with the
# cross builds it packs from (win64, arm64, armhf; no other) configured
# first without the tests and benchmarks, which the packages do not carry:
# cpack would build them in the cross builds too. (Expanded by the shell
# that runs it.)
# shellcheck disable=SC2016
packages='for preset in win64 arm64 armhf; do
    cmake --preset "$preset" -DHASHWICK_TESTS=OFF -DHASHWICK_BENCHMARKS=OFF >/dev/null || exit 1
  done
  cmake -S . -B build -DHASHWICK_TESTS=OFF -DHASHWICK_BENCHMARKS=OFF >/dev/null &&
  DEB_BUILD_OPTIONS=nocheck cmake --build build -j 2 --target packages >build.log 2>&1 ||
    { cat build.log; exit 1; }'

if [[ -n $first_packages ]]; then
  echo "reproducible: first build: $first_packages"
else
  echo "reproducible: first build in $first"
  (cd "$first" && env TZ=UTC LC_ALL=C bash -c "umask 022; $packages")
fi

# The second: a year and a half later, in another time zone and locale,
# with another umask, and as another user when root.
as_other=()
if ((EUID == 0)); then
  chmod 755 "$scratch"
  chown -R 65534:65534 "$second"
  as_other=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$second")
fi
echo "reproducible: second build in $second, under faketime${as_other:+, as uid 65534}"
(cd "$second" && "${as_other[@]}" env TZ=Asia/Kolkata LC_ALL=C.UTF-8 \
  faketime -f '+550d' bash -c "umask 077; $packages")

# The same names, and the same bytes in each.
a=${first_packages:-$first/build/packages}
b=$second/build/packages
[[ -s $a/SHA256SUMS ]] || fail "no SHA256SUMS in $a"
# SHA256SUMS last: it differs if a package does, which is shown first.
names=$(cd "$a" && LC_ALL=C ls -I SHA256SUMS; echo SHA256SUMS)
[[ $(cd "$a" && LC_ALL=C ls) == "$(cd "$b" && LC_ALL=C ls)" ]] ||
  fail "the two builds made different files:"$'\n'"$(diff <(ls "$a") <(ls "$b"))"
(cd "$a" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the packages"
while read -r name; do
  if ! cmp -s "$a/$name" "$b/$name"; then
    echo "reproducible: $name differs between the two builds:" >&2
    if command -v diffoscope >/dev/null; then
      diffoscope "$a/$name" "$b/$name" >&2 || true
    else
      cmp -l "$a/$name" "$b/$name" | head -20 >&2 || true
    fi
    exit 1
  fi
done <<<"$names"
echo "reproducible: ok, the same bytes twice in $((SECONDS - start)) s:"
cat "$a/SHA256SUMS"
