#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Docs that cannot go stale silently: every file, CMake option or variable,
# preset, build target and function, member or type of the code that the
# documentation names must exist.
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
# - functions, members and types of the code (src/, tests/, bench/, fuzz/;
#   comments do not count), as a backticked span that is the name alone or
#   as a word on the lines of an indented code block (the diagrams), but
#   for words of a path, option or assignment:
#   - `Class::member` (or `namespace::name`): a class, struct, enum or
#     namespace of that name exists and declares the member in its body;
#   - `name()`, or a name in camelCase (lower case first, an upper-case
#     letter later: `hashDir`): some source declares or defines the
#     function (a type before the name and "(" after it, not a call);
#   - a name in PascalCase of two words or more or with a digit
#     (`ListingWriter`, `Md5`), or with a template's arguments
#     (`Result<T>`): a class, struct, enum or alias of that name.
#   `_<name>` stands for the rest of a name (`md5Blocks_<name>`: some
#   md5Blocks_ function). Other words (`walk`, `PATH`, commands, kernels)
#   are not taken for names of the code, nor std:: names and the system's
#   API (`outside` below);
# - CI's stages: the scripts CONTRIBUTING.md lists as what `.ci/run` runs
#   come in .ci/run's order;
# - code comments (with no FILE.md given): the files they name, as above
#   but for the system's headers the code includes, and in the C++ comments
#   each `Class::member` and camelCase name, as functions above.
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

# The C++ sources, comments left out, so that a comment keeps no name alive.
mapfile -t sources < <(grep -E '^(src|tests|bench|fuzz)/.*\.(cc|h)$' <<<"$tree_list")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sed -E 's|//.*||' "${sources[@]}" >"$scratch/sources"
# Names of the system's API the docs name: the code calls them, not defines them.
outside=(FormatMessage)
ident='[A-Za-z_][A-Za-z0-9_]*'

# The names of the code a document gives: each backticked span that is a
# name as a whole, and each name on the lines of an indented code block
# (the diagrams), but for words of a path, an option or an assignment.
code_names() {  # document
  {
    grep -oE "\`[^\`]+\`" "$1" | tr -d "\`"
    awk '/^$/ { blank = 1; next }
      /^    / { if (blank || code) { code = 1; print }; blank = 0; next }
      { code = 0; blank = 0 }' "$1" |
      grep -oP '(?<![\w./=$-])(?:\w+::)*\w+(?![\w./=-])'
  } | grep -E "^($ident::)*$ident(<[A-Za-z0-9_, ]+>[A-Za-z0-9_]*)?(\([^()]*\))?\$" | sort -u
}

# Lines of the bodies of the classes, structs, enums and namespaces named NAME.
body_of() {  # NAME
  awk -v q="$1" '
    { sub(/\/\/.*/, "") }
    !inside && $0 ~ "(^|[^A-Za-z0-9_])(class|struct|union|enum|namespace)[ \t]+([A-Za-z0-9_]+::)*" q "([ \t{:]|$)" &&
      $0 !~ /;[ \t]*$/ { inside = 1; depth = 0; opened = 0 }
    inside {
      print
      o = gsub(/\{/, "{"); c = gsub(/\}/, "}")
      depth += o - c
      if (o) opened = 1
      if (opened && depth <= 0) inside = 0
    }' "${sources[@]}"
}

# Whether FILE declares or defines the function (or, in a class, the
# member) matched by the regular expression RE: a type before the name and
# a "(" after it (not a call after `return` and the like), or the name at
# the start of a line (a definition whose type is on the line above), or a
# macro; in a class also a data member or an enumerator.
declares() {  # RE FILE
  local re="([A-Za-z0-9_]+::)*${1}"
  grep -E "([A-Za-z0-9_>*&]|\])[[:space:]]+${re}[[:space:]]*\(" "$2" |
    grep -qvE "\b(return|co_return|co_await|co_yield|else|throw|case|new|delete|not|and|or)[[:space:]]+${re}[[:space:]]*\(" ||
    grep -qE "^${re}[[:space:]]*\(|#[[:space:]]*define[[:space:]]+${1}\(" "$2" ||
    grep -qE "([A-Za-z0-9_>*&]|\])[[:space:]]+${1}[[:space:]]*[;={[,)]|(^|[{,])[[:space:]]*${1}[[:space:]]*([,=}]|$)" "$2"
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

  # Functions, members and types of the code.
  while read -r name; do
    base=${name%%(*}
    # A placeholder after "_" stands for the rest of a name
    # (md5Blocks_<name>); a template's arguments (Result<T>) are dropped.
    re=$base
    while [[ $re =~ ^(.*)_\<[^\>]*\>(.*)$ ]]; do
      re="${BASH_REMATCH[1]}_[A-Za-z0-9_#]+${BASH_REMATCH[2]}"
    done
    re=${re%%<*}
    bare=${re##*::}
    [[ " ${outside[*]} " == *" $bare "* || $re == std::* ]] && continue
    if [[ $re == *::* ]]; then
      owner=${re%::*}
      body_of "${owner##*::}" >"$scratch/body"
      if [[ ! -s $scratch/body ]]; then
        report "$doc" "class or namespace" "$owner (of $name)"
      elif ! declares "$bare" "$scratch/body"; then
        report "$doc" member "$name"
      fi
    elif [[ $name == *'('* || $re =~ ^[a-z][a-z0-9]*[A-Z] ]]; then
      declares "$re" "$scratch/sources" || report "$doc" function "$name"
    elif [[ $base == *'<'* || $re =~ ^([A-Z][a-z0-9]+){2,}$ || $re =~ ^[A-Z][a-z]*[0-9][A-Za-z0-9]*$ ]]; then
      grep -E "(^|[^A-Za-z0-9_])(class|struct|union|enum)[[:space:]]+${re}([[:space:]{:]|$)" \
        "$scratch/sources" | grep -qv ';[[:space:]]*$' ||
        grep -qE "using[[:space:]]+${re}[[:space:]]*=|typedef .*[^A-Za-z0-9_]${re};" "$scratch/sources" ||
        report "$doc" type "$name"
    fi
  done < <(code_names "$doc")
done

# Code comments: every file, `Class::member` and function they point to
# ("see the table in X", "as writeOut does") exists, by the rules above.
# Only when the whole set of documents is checked.
if ((!$#)); then
  # Comments of the C++ sources, and of the scripts and CMake files.
  mapfile -t scripts < <(grep -E '^(\.ci/|bench/|packaging/|cmake/)|CMakeLists\.txt$|\.(sh|py)$' \
    <<<"$tree_list" | grep -vE '\.(cc|h|def|md|json)$|/corpus/|^packaging/debian/|^\.ci/docs\.sh$')
  grep -hoE '//.*' "${sources[@]}" src/md5-kernels.def >"$scratch/code-comments"
  {
    cat "$scratch/code-comments"
    grep -hoE '(^|[[:space:]])#[[:space:]].*' "${scripts[@]}"
  } >"$scratch/comments"
  # System headers are named in comments too: those the code includes.
  system=$(grep -hoE '#include <[^>]+>' "${sources[@]}" | sed -E 's/.*<(.*)>/\1/' | sort -u)
  while read -r name; do
    [[ -z $name || $name == *[\<*]* || $name == build* || $name == */build* ]] && continue
    grep -qx -- "$name" <<<"$system" && continue
    if [[ $name == */* && -e $name ]] || grep -qE "(^|/)${name//./\\.}\$" <<<"$tree_list"; then
      continue
    fi
    report "a code comment" file "$name"
  done < <(grep -oE '[*A-Za-z0-9_./<>-]*[A-Za-z0-9_>-]\.(cc|h|def|cmake|sh|md|json|py)\b' \
    "$scratch/comments" | sort -u)
  while read -r name; do
    owner=${name%::*} member=${name##*::}
    body_of "$owner" >"$scratch/body"
    if [[ ! -s $scratch/body ]]; then
      report "a code comment" "class or namespace" "$owner (of $name)"
    elif ! declares "$member" "$scratch/body"; then
      report "a code comment" member "$name"
    fi
  done < <(grep -oE '\b[A-Z][A-Za-z0-9_]+::[A-Za-z_][A-Za-z0-9_]*' "$scratch/code-comments" |
    sort -u)
  # camelCase words of the C++ comments (md5Blocks_<name> stands for some
  # md5Blocks_ function; other tools' names are not the code's).
  while read -r name; do
    re=${name%%<*}
    [[ $name == *'<'* ]] && re="${re}[A-Za-z0-9_#]+"
    declares "$re" "$scratch/sources" || report "a code comment" function "$name"
  done < <(grep -oE '\b[a-z][a-z0-9]*[A-Z][a-z][A-Za-z0-9_]*(<[a-z]+>)?' "$scratch/code-comments" |
    grep -vxE 'libFuzzer' | sort -u)
fi

# CI's stages, where CONTRIBUTING.md is checked.
if [[ " ${docs[*]} " == *" CONTRIBUTING.md "* ]]; then
  # (The backquotes are the Markdown's, not a command's.)
  # shellcheck disable=SC2016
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
