# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Sourced by the CI scripts: `install_missing PKG...` installs the Debian
# packages that are not installed yet, and does nothing (quickly) when all
# are; `add_architectures ARCH...` lets dpkg install packages of those
# architectures too (multiarch: liburing-dev:arm64), reading the package
# lists again only when one is new.
install_missing() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
  done
  if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

add_architectures() {
  local arch added=false
  for arch in "$@"; do
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      dpkg --add-architecture "$arch"
      added=true
    fi
  done
  if $added; then apt-get update -qq; fi
}
