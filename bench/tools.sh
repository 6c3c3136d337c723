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

# Sets up $workdir: the directory given, made if need be, or a new one
# under $TMPDIR or /tmp named after $1; removed on exit unless $2 is 1.
use_workdir() {
  if [[ -z $workdir ]]; then
    workdir=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  else
    mkdir -p "$workdir"
  fi
  (($2)) || trap 'rm -rf -- "$workdir"' EXIT
}
