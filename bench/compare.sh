#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times whole hashwick processes against md5sum, openssl and rhash on inputs
# made here, and prints a markdown table of medians and ratios.
#
#   bench/compare.sh [--quick] [--rounds N] [--keep] [--workdir DIR]
#                    [--baseline PROGRAM] [--pty] [--rows LIST]
#                    [--hashwick PROGRAM]
#
# --quick     small inputs and few rounds: checks that everything runs
# --rounds N  rounds per scenario (default 5; 2 with --quick)
# --rows LIST the scenarios to run, comma-separated (default all): file
#             (the 1 GiB file and peak memory), trees (TREES), start-up
# --hashwick  time this hashwick program instead of building one (no
#             builds pinned to a kernel, no .deb's, no ring refused)
# --keep      leave the inputs in place afterwards
# --workdir   where the inputs go (default: a new directory under $TMPDIR
#             or /tmp; the 1 GiB file and the trees need about 1.5 GB)
# --baseline  another hashwick program (an earlier build) timed beside the
#             others, as a peer
# --pty       every timed command runs with standard error on a terminal
#             (a pseudo-terminal from script(1)) and standard output to
#             /dev/null, as `hashwick -r TREE > out` typed at a terminal:
#             hashwick's progress line is drawn there
#
# Commands are alternated: each round runs every command of a scenario a few
# times, in rotated order, and the medians are taken over all rounds. Ratios
# are hashwick's median divided by the peer's: below 1 means hashwick is faster.
# Beside the default build, one build pinned to each MD5 kernel this processor
# runs (single-stream ones on the big file, multi-buffer ones on the trees)
# shows whether the kernels the default build picks are the fastest here.
# On Linux the trees are also listed with io_uring refused to the command,
# by a seccomp filter as a container's profile does.
# Wall time is what counts; the CPU time (user + system) beside it is less
# disturbed when other work shares the machine.
#
# To add a directory tree, add one line to TREES below. A million files in
# one directory, against the same spread over 1,000, is bench/scale.sh's.
set -euo pipefail

# name:files:directories:largest file size in bytes (sizes are uniform from 0)
TREES=(
  "tree-20k:20000:400:32768"
  "tree-100k:100000:400:4096"
)

repo=$(cd "$(dirname "$0")/.." && pwd)
quick=0
rounds=""
keep=0
workdir=""
baseline=""
pty=0
rows=file,trees,start-up
program=""
while (($#)); do
  case "$1" in
    --quick) quick=1 ;;
    --rounds) rounds=$2; shift ;;
    --keep) keep=1 ;;
    --workdir) workdir=$2; shift ;;
    --baseline) baseline=$(realpath "$2"); shift ;;
    --pty) pty=1 ;;
    --rows) rows=$2; shift ;;
    --hashwick) program=$(realpath "$2"); shift ;;
    -h | --help) sed -n '2,38p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done
for row in ${rows//,/ }; do
  case "$row" in
    file | trees | start-up) ;;
    *) echo "unknown row: $row (file, trees, start-up)" >&2; exit 2 ;;
  esac
done
want() { [[ ,$rows, == *,$1,* ]]; }

if ((quick)); then
  big_bytes=$((128 << 20)); big_label="128 MiB"; tree_scale=10; rounds=${rounds:-2}; per_round=2
else
  big_bytes=$((1 << 30)); big_label="1 GiB"; tree_scale=1; rounds=${rounds:-5}; per_round=3
fi

# --- tools -----------------------------------------------------------------
# shellcheck source=bench/tools.sh
source "$repo/bench/tools.sh"
need_tools hyperfine md5sum openssl rhash python3 script time
[[ -n $program ]] || need_tools cmake

# --- builds ----------------------------------------------------------------
build() {  # build dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$repo" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DHASHWICK_TESTS=OFF \
    -DHASHWICK_BENCHMARKS=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target hashwick hashwick_kernels >/dev/null
}
single_pins=() multi_pins=() no_ring=()
kernels="" hwd=""
if [[ -n $program ]]; then
  hw=$program
else
  echo "building release binaries..." >&2
  # (With the benchmarks' folder, for hashwick_ring_refused below.)
  build "$repo/build-compare" -DHASHWICK_BENCHMARKS=ON
  hw=$repo/build-compare/hashwick
  # The kernels this processor runs, and the ones the default build picks
  # (marked *): one more build pinned to each, to show the pick is the fastest.
  kernels=$("$repo/build-compare/hashwick_kernels")
  echo "$kernels" >&2
  list_kernels() { sed -n "s/^$1: //p" <<<"$kernels" | tr -d '*'; }
  if want file; then
    for k in $(list_kernels md5); do
      build "$repo/build-compare-md5-$k" -DHASHWICK_MD5_KERNEL="$k"
      single_pins+=("hashwick (md5 $k)=$repo/build-compare-md5-$k/hashwick")
    done
  fi
  if want trees; then
    for k in $(list_kernels "md5 multi-buffer"); do
      build "$repo/build-compare-multi-$k" -DHASHWICK_MD5_MULTI_KERNEL="$k"
      multi_pins+=("hashwick -r (multi $k)=$repo/build-compare-multi-$k/hashwick")
    done
  fi
  # The .deb's program: linked dynamically, as the package builds it.
  if want file || want start-up; then
    build "$repo/build-compare-dynamic" -DHASHWICK_STATIC=OFF
    hwd=$repo/build-compare-dynamic/hashwick
  fi
  # Runs a command with io_uring refused to it (Linux).
  if want trees && [[ $(uname -s) == Linux ]]; then
    cmake --build "$repo/build-compare" -j "$(nproc)" --target hashwick_ring_refused >/dev/null
    no_ring=("hashwick -r (ring refused)=$repo/build-compare/bench/hashwick_ring_refused $hw")
  fi
fi

# --- inputs ----------------------------------------------------------------
use_workdir hashwick-compare "$keep"
echo "inputs in $workdir" >&2

big=$workdir/big.bin
if want file && [[ ! -f $big || $(stat -c %s "$big") -ne $big_bytes ]]; then
  head -c "$big_bytes" /dev/urandom >"$big"
fi
printf 'hello\n' >"$workdir/short.txt"

# Sets name, files, dirs, most and tree (its directory) from a line of
# TREES, scaled down with --quick, and makes the tree.
make_tree() {
  IFS=: read -r name files dirs most <<<"$1"
  files=$((files / tree_scale))
  dirs=$(((dirs + tree_scale - 1) / tree_scale))
  tree=$workdir/$name-$files
  echo "making $name ($files files, $dirs directories, 0-$most bytes)..." >&2
  python3 "$repo/bench/make_tree.py" "$tree" "$files" "$dirs" "$most"
}

# --- timing ----------------------------------------------------------------
results=$workdir/results.md
pinned=$workdir/pinned.md
: >"$results"
: >"$pinned"

# A command as timed: with --pty, run by script(1) with standard error on
# the terminal it makes and standard output to /dev/null (script's own
# output, the terminal's, goes where hyperfine puts it).
on_terminal() {
  if ((pty)); then
    printf 'script -qec %q /dev/null' "$1 >/dev/null"
  else
    printf '%s' "$1"
  fi
}

# scenario title, hyperfine options (one word, comma-separated), then
# "label=command" pairs; the first pair is hashwick, the rest its peers.
scenario() {
  local title=$1 opts=$2; shift 2
  local labels=() cmds=() pair
  for pair in "$@"; do labels+=("${pair%%=*}"); cmds+=("$(on_terminal "${pair#*=}")"); done
  local n=${#cmds[@]} r i
  local jsons=()
  for ((r = 0; r < rounds; r++)); do
    local args=() order=()
    for ((i = 0; i < n; i++)); do order+=($(((i + r) % n))); done
    for i in "${order[@]}"; do args+=(--command-name "${labels[i]}" "${cmds[i]}"); done
    local json=$workdir/round-$RANDOM-$r.json
    # shellcheck disable=SC2086
    hyperfine ${opts//,/ } --warmup 1 --runs "${runs:-$per_round}" --style none \
      --export-json "$json" "${args[@]}" >/dev/null 2>"$workdir/hyperfine.err" ||
      { cat "$workdir/hyperfine.err" >&2; exit 1; }
    jsons+=("$json")
  done
  python3 "$repo/bench/tabulate_rounds.py" "$title" hashwick "$pinned" "${jsons[@]}" >>"$results"
  rm -f "${jsons[@]}"
  tail -n "$n" "$results" >&2
}

# The md5sum pipeline over a tree: names go between its commands separated
# by NUL, as they hold any other byte (make_tree.py).
pipeline_of() { printf '%s' "find $1 -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum"; }

# Checks that hashwick -r's listing of a tree and the md5sum pipeline's lines
# give every file the same digest.
same_tree_digests() {  # tree
  "$hw" -r "$1" >"$workdir/listing"
  bash -o pipefail -c "$(pipeline_of "$1")" >"$workdir/md5sums"
  python3 "$repo/bench/same_digests.py" "$1" "$workdir/listing" "$workdir/md5sums" ||
    { echo "LISTING MISMATCH on $1: md5sum" >&2; exit 1; }
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "timing ($rounds rounds of $per_round runs per command)..." >&2
if want file; then
  pins=()
  for pair in "${single_pins[@]}"; do pins+=("$pair $big"); done
  scenario "$big_label file" -N \
    "hashwick=$hw $big" \
    "${pins[@]}" \
    ${baseline:+"baseline=$baseline $big"} \
    "md5sum=md5sum $big" \
    "openssl md5=openssl md5 $big"
fi

if want trees; then
  for tree_line in "${TREES[@]}"; do
    make_tree "$tree_line"
    pipeline=$(pipeline_of "$tree")
    pins=()
    for pair in "${no_ring[@]}" "${multi_pins[@]}"; do pins+=("$pair -r $tree"); done
    scenario "$files files, $dirs dirs, 0-$((most / 1024)) KiB" "" \
      "hashwick -r=$hw -r $tree" \
      "${pins[@]}" \
      ${baseline:+"baseline -r=$baseline -r $tree"} \
      "find, sort, xargs md5sum=$pipeline" \
      "rhash -r --md5=rhash -r --md5 $tree"
    same_tree_digests "$tree"
    for pair in "${no_ring[@]}" "${multi_pins[@]}" ${baseline:+"baseline=$baseline"}; do
      ${pair#*=} -r "$tree" | cmp -s - "$workdir/listing" ||
        { echo "LISTING MISMATCH on $tree: ${pair%%=*}" >&2; exit 1; }
    done
  done
fi

if want start-up; then
  # A millisecond process needs many runs for a stable median.
  runs=$((per_round * 30)) scenario "start-up, short file" -N \
    "hashwick=$hw $workdir/short.txt" \
    ${hwd:+"hashwick (.deb)=$hwd $workdir/short.txt"} \
    ${baseline:+"baseline=$baseline $workdir/short.txt"} \
    "md5sum=md5sum $workdir/short.txt"
fi

if want file; then
  # Peak resident set (KiB), median of three runs each.
  peak() {
    local i
    for i in 1 2 3; do /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; done | sort -n | sed -n 2p
  }
  mem_hw=$(peak "$hw" "$big")
  mem_deb=$([[ -z $hwd ]] || peak "$hwd" "$big")
  mem_md5=$(peak md5sum "$big")
  mem_ossl=$(peak openssl md5 "$big")

  # Same digest from everyone, or the timings mean nothing.
  d_md5=$(md5sum <"$big" | cut -c1-32)
  for pair in "hashwick=$hw" "${single_pins[@]}"; do
    d=$(${pair#*=} "$big")
    if [[ $d != "$d_md5" ]]; then
      echo "DIGEST MISMATCH on $big: ${pair%%=*} $d, md5sum $d_md5" >&2
      exit 1
    fi
  done
fi

pty_note=""
((pty)) && pty_note="; standard error on a terminal (script -qec), output to /dev/null"
cpuinfo() { sed -n "s/^$1[[:space:]]*: //p" /proc/cpuinfo | head -n 1; }
echo
echo "Machine: $(cpuinfo 'model name'), $(cpuinfo vendor_id) family $(cpuinfo 'cpu family')" \
  "model $(cpuinfo model), $(nproc) CPUs; load average before: $load_before, after:" \
  "$(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds x $per_round runs, alternating$pty_note."
echo
if [[ -n $kernels ]]; then
  echo "Kernels (hashwick_kernels; * marks the default build's pick):"
  echo
  # shellcheck disable=SC2001 # (every line indented, not one substitution)
  sed 's/^/    /' <<<"$kernels"
else
  echo "hashwick: $hw (given; its kernels are not listed)"
fi
echo
echo "| scenario | command | wall (s) | hashwick / this | user+sys (s) | hashwick / this | runs |"
echo "|---|---|---:|---:|---:|---:|---:|"
cat "$results"
if [[ -s $pinned ]]; then
  echo
  echo "| scenario | fastest build pinned to one kernel | default / that | user+sys: default / that |"
  echo "|---|---|---:|---:|"
  cat "$pinned"
fi
if want file; then
  echo
  echo "| peak memory, $big_label file | max RSS (KiB) | hashwick / this |"
  echo "|---|---:|---:|"
  echo "| hashwick | $mem_hw | |"
  if [[ -n $hwd ]]; then
    echo "| hashwick (.deb) | $mem_deb | |"
    awk -v a="$mem_hw" -v d="$mem_deb" -v b="$mem_md5" \
      'BEGIN { printf "| md5sum | %d | %.2f; .deb: %.2f |\n", b, a / b, d / b }'
  else
    awk -v a="$mem_hw" -v b="$mem_md5" 'BEGIN { printf "| md5sum | %d | %.2f |\n", b, a / b }'
  fi
  awk -v a="$mem_hw" -v b="$mem_ossl" 'BEGIN { printf "| openssl md5 | %d | %.2f |\n", b, a / b }'
fi
