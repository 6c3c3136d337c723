# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# What bench/compare.sh and bench/scale.sh share; sourced by both.

# Installs with apt-get those of the named tools that are missing ("time"
# is GNU time, /usr/bin/time; md5sum comes with coreutils, script with
# bsdutils).
need_tools() {
  local need=() pkgs=() tool
  for tool in "$@"; do
    if [[ $tool == time ]]; then
      [[ -x /usr/bin/time ]] || need+=(time)
    else
      command -v "$tool" >/dev/null || need+=("$tool")
    fi
  done
  ((${#need[@]})) || return 0
  echo "installing with apt-get (missing: ${need[*]})" >&2
  for tool in "${need[@]}"; do
    case "$tool" in
      md5sum) pkgs+=(coreutils) ;; script) pkgs+=(bsdutils) ;; *) pkgs+=("$tool") ;;
    esac
  done
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${pkgs[@]}" >&2
}

# Runs the command $1 (a string, as for trap) when the script exits, on an
# error or a signal too: the last one given first, so what is mounted on the
# working directory goes before the directory.
at_exit_commands=()
at_exit() {
  at_exit_commands=("$1" "${at_exit_commands[@]}")
  trap run_at_exit EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
}
run_at_exit() {
  local command
  for command in "${at_exit_commands[@]}"; do eval "$command" || true; done
}

# Sets up $workdir: the directory given, made if need be, or a new one
# under $TMPDIR or /tmp named after $1; removed on exit unless $2 is 1.
use_workdir() {
  if [[ -z $workdir ]]; then
    workdir=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  else
    mkdir -p "$workdir"
  fi
  # shellcheck disable=SC2016 # (expanded at exit)
  (($2)) || at_exit 'rm -rf -- "$workdir"'
}

# Builds slowfs (a FUSE view of a folder that makes every request wait; its
# header says how to run it) from the source $1 into the directory $2,
# installing FUSE 3 and its headers with apt-get if they are missing.
build_slowfs() {
  if ! command -v fusermount3 >/dev/null || ! command -v pkg-config >/dev/null ||
    ! pkg-config --exists fuse3; then
    echo "installing with apt-get: fuse3 libfuse3-dev pkg-config" >&2
    apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq fuse3 libfuse3-dev pkg-config >&2
  fi
  local flags
  flags=$(pkg-config --cflags --libs fuse3)
  # shellcheck disable=SC2086 # (the flags are words)
  cc -O2 -o "$2/slowfs" "$1" $flags
}
