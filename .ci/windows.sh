#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows part of CI: cross-build hashwick.exe with MinGW-w64, run the
# end-to-end and fault suites against it under Wine, and pack the Windows
# .zip.
# Build trees: build-win64 (the cross build, the win64 preset, which the
# `packages` target reuses), build-wine (the Linux-side test harness and
# root's Wine prefix).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

source .ci/install.sh
install_missing cmake g++ make libgtest-dev g++-mingw-w64-x86-64 zip wine wine64

# Wine reads the Unix command line and file names in the locale's charset.
export LC_ALL=C.UTF-8
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# 1. The cross build, and the test harness that drives it through Wine.
cmake --preset win64
cmake --build --preset win64
cmake -S . -B build-wine -DHASHWICK_WINDOWS_EXE="$root/build-win64/hashwick.exe"
cmake --build build-wine -j 2 --target hashwick_e2e_tests hashwick_fault_tests

# 2. Two Wine prefixes: one for root, kept with the build tree, and one for
# nobody (Wine refuses a prefix its user does not own), which the
# permission cases run as. Nobody's lives in a folder of its own below
# /tmp, made for this run, since nobody may not be able to enter the
# checkout (say under /root at mode 700). One persistent wineserver each
# serves the whole run, so no test waits for Wine to start up.
wine_dir=$root/build-wine/wine
mkdir -p "$wine_dir"
export WINEPREFIX=$wine_dir/root
nobody_home=$(mktemp -d /tmp/hashwick-wine-nobody-XXXXXX)
export HASHWICK_E2E_NOBODY_WINEPREFIX=$nobody_home/prefix
as_nobody() {
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    env HOME="$nobody_home" WINEPREFIX="$HASHWICK_E2E_NOBODY_WINEPREFIX" "$@"
}
stop_wine() {
  wineserver -k 2>/dev/null || true
  as_nobody wineserver -k 2>/dev/null || true
  rm -rf "$nobody_home"
}
trap stop_wine EXIT
chown 65534:65534 "$nobody_home"
# The persistent server first: `wineserver -p` fails while the server that
# wineboot started is still about. (Expanded by the shell that runs it.)
# shellcheck disable=SC2016
setup='mkdir -p "$WINEPREFIX" && wineserver -p && wineboot -i'
sh -c "$setup" >"$wine_dir/root.log" 2>&1 &
root_setup=$!
as_nobody sh -c "$setup" >"$wine_dir/nobody.log" 2>&1 &
nobody_setup=$!
# Each set-up's own status: a failed one stops the run here, with its log.
for setup in "root $root_setup" "nobody $nobody_setup"; do
  read -r who pid <<<"$setup"
  if ! wait "$pid"; then
    cat "$wine_dir/$who.log" >&2
    echo "windows: setting up the Wine prefix for $who failed" >&2
    exit 1
  fi
done

# 3. The end-to-end suite against hashwick.exe.
ctest --test-dir build-wine -R '^wine\.' -j 2 --output-on-failure

# 4. The Windows package: hashwick.exe and the README in a .zip.
cmake --build build-win64 --target package
ls -l build-win64/packages/
