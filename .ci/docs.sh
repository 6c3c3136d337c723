#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Docs that cannot go stale silently: every file, CMake option or variable,
# preset and build target that the documentation names must exist.
#
#   .ci/docs.sh [FILE.md...]    # default: README.md, CONTRIBUTING.md,
#                               # bench/README.md and docs/*.md
#
# - files: paths and file names with a source extension (.cc, .h, .def,
#   .cmake, .sh, .md, .json), CMakeLists.txt and the scripts in .ci/; a bare
#   name must be some file's name in the tree. Names with a placeholder
#   (<isa>) and build outputs (build*/...) are not files of the tree;
# - HASHWICK_* names: CMake options and variables, and the environment
#   variables the tests read, each used somewhere outside the docs;
# - presets: each `--preset NAME` is in CMakePresets.json;
# - targets: each `--target NAME` and each hashwick_* program named is
#   made by add_executable, add_library or add_custom_target;
# - CI's stages: the scripts CONTRIBUTING.md lists as what `.ci/run` runs
#   come in .ci/run's order.
# Prints every stale name with the document naming it; fails if any.
set -euo pipefail
cd "$(dirname "$0")/.."

if (($#)); then
  docs=("$@")
else
  docs=(README.md CONTRIBUTING.md bench/README.md docs/*.md)
fi

# Everything in the tree but build folders and git's own.
mapfile -t tree < <(find . -path ./.git -prune -o -path './build*' -prune -o -type f -print |
  sed 's|^\./||')
# One name a line, for grep: a here-string, since a pipe into grep -q may
# end in SIGPIPE, which pipefail counts as a failure.
tree_list=$(printf '%s\n' "${tree[@]}")
code=()
for f in "${tree[@]}"; do
  [[ $f == *.md ]] || code+=("$f")
done
cmake_files=(CMakeLists.txt cmake/*.cmake tests/CMakeLists.txt bench/CMakeLists.txt
  fuzz/CMakeLists.txt)
targets=$(grep -ohE '(add_executable|add_library|add_custom_target)\(([A-Za-z0-9_]+)' \
  "${cmake_files[@]}" | sed 's/.*(//' | sort -u)
# Targets CMake makes itself.
targets+=$'\npackage\nall\ninstall\ntest'

stale=0
report() {  # document, what, name
  echo "$1: $2 $3 does not exist" >&2
  stale=1
}

for doc in "${docs[@]}"; do
  # Files.
  while read -r name; do
    [[ -z $name || $name == *'<'* || $name == build* || $name == */build* ]] && continue
    name=${name#./}
    if [[ $name == */* ]]; then
      [[ -e $name ]] || report "$doc" file "$name"
    else
      grep -qE "(^|/)${name//./\\.}\$" <<<"$tree_list" || report "$doc" file "$name"
    fi
  done < <(grep -oE '[A-Za-z0-9_./<>-]*[A-Za-z0-9_>-]\.(cc|h|def|cmake|sh|md|json)\b|[A-Za-z0-9_./-]*CMakeLists\.txt|\.ci/[a-z0-9_-]+' \
    "$doc" | sort -u)

  # HASHWICK_* names: used in the code, the CMake files or the CI scripts.
  while read -r name; do
    grep -qw -- "$name" "${code[@]}" || report "$doc" name "$name"
  done < <(grep -oE 'HASHWICK_[A-Z0-9_]*[A-Z0-9]' "$doc" | sort -u)

  # Presets.
  while read -r name; do
    grep -q "\"name\": \"$name\"" CMakePresets.json || report "$doc" preset "$name"
  done < <(grep -oE -- '--preset [a-z0-9_-]+' "$doc" | sed 's/--preset //' | sort -u)

  # Targets.
  while read -r name; do
    grep -qx -- "$name" <<<"$targets" || report "$doc" target "$name"
  done < <({
    grep -oE -- '--target [a-zA-Z0-9_ ]+' "$doc" | sed 's/--target //' | tr ' ' '\n'
    grep -oE '\bhashwick_[a-z][a-z0-9_]*\b' "$doc"
  } | grep -v '^$' | sort -u)
done

# CI's stages, where CONTRIBUTING.md is checked.
if [[ " ${docs[*]} " == *" CONTRIBUTING.md "* ]]; then
  listed=$(sed -n '/^`bash \.ci\/run`/,/^These use/p' CONTRIBUTING.md |
    grep -oE '^- `\.ci/[a-z0-9_-]+\.sh' | sed 's/^- `//')
  run_order=$(grep -oE '^stage .*bash \.ci/[a-z0-9_-]+\.sh' .ci/run | grep -oE '\.ci/[a-z0-9_-]+\.sh$')
  if [[ -z $listed || $listed != "$run_order" ]]; then
    echo "CONTRIBUTING.md: CI's stages are not listed in .ci/run's order:" >&2
    diff <(echo "$listed") <(echo "$run_order") >&2 || true
    stale=1
  fi
fi

if ((stale)); then
  echo "docs: stale names or claims above" >&2
  exit 1
fi
echo "docs: ${#docs[@]} documents, every name found"
