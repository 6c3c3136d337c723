# SPDX-License-Identifier: MIT
# Sourced by the CI scripts: `install_missing PKG...` installs the Debian
# packages that are not installed yet, and does nothing (quickly) when all are.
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
