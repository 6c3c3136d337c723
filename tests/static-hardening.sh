#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The protections of a static Linux command, which hardening-check cannot
# judge (it looks for them in what a program imports):
#   tests/static-hardening.sh [--no-pie] [--no-fortify] PROGRAM LIBRARY
# PROGRAM is static; position independent (static-pie: ELF type DYN) with
# its relocations bound at start (BIND_NOW), unless --no-pie says its
# toolchain cannot link static-pie, where it must be a plain EXEC; it has
# read-only relocations (GNU_RELRO), and fortified functions (__*_chk)
# unless --no-fortify (a Debug build) or it is stripped. LIBRARY, the code it is built from
# (libhashwick_core.a), calls the stack protector's __stack_chk_fail and
# the fortified functions: the program itself carries __stack_chk_fail
# whatever it is built with, as its C library's code calls it. The
# host's readelf reads the programs of every processor. (It lists what
# `nm` does; nm loads binutils' plugins first, LLVM's among them where
# clang is installed, which takes seconds.)
set -euo pipefail

pie=true fortify=true
while (($#)); do
  case $1 in
    --no-pie) pie=false ;;
    --no-fortify) fortify=false ;;
    # (An option left out by a CMake generator expression.)
    '') ;;
    *) break ;;
  esac
  shift
done
(($# == 2)) || {
  echo "usage: $0 [--no-pie] [--no-fortify] PROGRAM LIBRARY" >&2
  exit 2
}
program=$1 library=$2

failed=0
fail() {
  echo "$program: $*" >&2
  failed=1
}

# (Each listing is read whole: `grep -q` quitting early would cut readelf
# off with SIGPIPE, and pipefail would count that as a failure.)
header=$(readelf -hW "$program")
segments=$(readelf -lW "$program")
dynamic=$(readelf -dW "$program")
type=$(sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p' <<<"$header")
[[ $dynamic != *NEEDED* && $segments != *INTERP* ]] || fail "not static: it loads shared libraries"
if $pie; then
  [[ $type == DYN ]] || fail "ELF type $type, not DYN: not position independent"
  grep -qE '\(FLAGS\) +BIND_NOW|\(FLAGS_1\) +Flags: .*NOW' <<<"$dynamic" ||
    fail "relocations not bound at start (no BIND_NOW)"
else
  [[ $type == EXEC ]] || fail "ELF type $type, not EXEC (--no-pie)"
fi
grep -q GNU_RELRO <<<"$segments" || fail "no read-only relocations (GNU_RELRO)"
# A stripped program (the packages') has no symbols to show them by: its
# fortified calls are the library's, checked below.
checked=
if [[ $(readelf -SW "$program") == *' .symtab '* ]]; then
  symbols=$(readelf -sW "$program")
  checked=$(awk '$7 != "UND" && $8 ~ /^__[a-z0-9_]*_chk$/ { print $8 }' <<<"$symbols" | sort -u)
  if $fortify; then
    [[ -n $checked ]] || fail "no fortified functions (__*_chk)"
  fi
else
  checked="(stripped: see the library)"
fi

imported=$(readelf -sW "$library")
grep -qE ' UND __stack_chk_fail$' <<<"$imported" || fail "$library does not call __stack_chk_fail"
if $fortify; then
  grep -qE ' UND __[a-z0-9_]+_chk$' <<<"$imported" || fail "$library calls no fortified function"
fi

((failed == 0)) || exit 1
bound=
if $pie; then bound=", BIND_NOW"; fi
checked=${checked:-none}
echo "$program: static, ELF type $type$bound, GNU_RELRO, stack protector," \
  "fortified: ${checked//$'\n'/ }"
