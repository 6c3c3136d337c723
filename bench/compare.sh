#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times whole hashwick processes against md5sum, openssl and rhash on inputs
# made here, and prints a markdown table of medians and ratios.
#
#   bench/compare.sh [--quick] [--rounds N] [--keep] [--workdir DIR]
#                    [--baseline PROGRAM] [--pty] [--rows LIST]
#                    [--hashwick PROGRAM] [--slowfs SOURCE]
#
# --quick     small inputs and few rounds: checks that everything runs
# --rounds N  rounds per scenario (default 5, but FEW_ROUNDS of FEW_RUNS
#             for the large files and the slow storage; 2 with --quick)
# --rows LIST the scenarios to run, comma-separated (default all): file
#             (the 1 GiB file and peak memory), trees (TREES), operands
#             (OPERANDS_TREE's files as operands, by xargs -0), large
#             (LARGE_FILES files of LARGE_BYTES, as operands and as a tree),
#             slow (SLOW_TREE through slowfs, caches dropped before each
#             run; root only), start-up
# --hashwick  time this hashwick program instead of building one (no
#             builds pinned to a kernel, no .deb's, no ring refused)
# --slowfs    slowfs's source (default tests/slowfs.c), built into a
#             temporary directory
# --keep      leave the inputs in place afterwards
# --workdir   where the inputs go (default: a new directory under $TMPDIR
#             or /tmp; the 1 GiB file and the trees need about 1.5 GB, the
#             large files 1 GiB more)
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
# The targets of the operand, large-file and slow-storage rows (TARGET_*)
# are checked in a last table.
set -euo pipefail

# name:files:directories:largest file size in bytes (sizes are uniform from 0)
TREES=(
  "tree-20k:20000:400:32768"
  "tree-100k:100000:400:4096"
)
# The tree of TREES whose files are also given as operands.
OPERANDS_TREE="tree-20k"
# A folder of large files (random bytes; bench/make_files.py).
LARGE_FILES=64
LARGE_BYTES=$((16 << 20))
# Small files on slow storage: a tree as in TREES, served by slowfs, which
# makes each request wait SLOW_DELAY_US microseconds.
SLOW_TREE="tree-slow:2000:20:4096"
SLOW_DELAY_US=500
# Rounds (at most, unless --rounds) and runs a round for the large files
# and the slow storage, where a run takes seconds.
FEW_ROUNDS=3
FEW_RUNS=1
# hashwick / peer in wall time, at most (the issue "Every file at
# multi-buffer speed").
TARGET_OPERANDS_MD5SUM=0.30
TARGET_OPERANDS_TREE=1.5
TARGET_LARGE=0.40
TARGET_SLOW=1.00

repo=$(cd "$(dirname "$0")/.." && pwd)
quick=0
rounds=""
keep=0
workdir=""
baseline=""
pty=0
rows=file,trees,operands,large,slow,start-up
program=""
slowfs_source=$repo/tests/slowfs.c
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
    --slowfs) slowfs_source=$(realpath "$2"); shift ;;
    -h | --help) sed -n '2,48p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done
for row in ${rows//,/ }; do
  case "$row" in
    file | trees | operands | large | slow | start-up) ;;
    *) echo "unknown row: $row (file, trees, operands, large, slow, start-up)" >&2; exit 2 ;;
  esac
done
want() { [[ ,$rows, == *,$1,* ]]; }

given_rounds=$rounds
if ((quick)); then
  big_bytes=$((128 << 20)); big_label="128 MiB"; tree_scale=10; large_shift=3; rounds=${rounds:-2}; per_round=2
else
  big_bytes=$((1 << 30)); big_label="1 GiB"; tree_scale=1; large_shift=0; rounds=${rounds:-5}; per_round=3
fi
few_rounds=${given_rounds:-$((rounds < FEW_ROUNDS ? rounds : FEW_ROUNDS))}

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
targets=$workdir/targets.md
skipped=()
: >"$results"
: >"$pinned"
: >"$targets"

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
# The variables runs (per round), warmup (runs per round before those) and
# prepare (a command run before each run) change hyperfine's defaults.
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
    hyperfine ${opts//,/ } --warmup "${warmup:-1}" ${prepare:+--prepare "$prepare"} \
      --runs "${runs:-$per_round}" --style none \
      --export-json "$json" "${args[@]}" >/dev/null 2>"$workdir/hyperfine.err" ||
      { cat "$workdir/hyperfine.err" >&2; exit 1; }
    jsons+=("$json")
  done
  python3 "$repo/bench/tabulate_rounds.py" "$title" hashwick "$pinned" "${jsons[@]}" >>"$results"
  rm -f "${jsons[@]}"
  tail -n "$n" "$results" >&2
}

# scenario title, a peer's label, the largest ratio hashwick / peer (wall
# time) aimed at: one row of the targets table, from the main table's row.
target() {
  local ratio
  ratio=$(awk -F ' [|] ' -v t="| $1" -v p="$2" '$1 == t && $2 == p { split($4, r, ";"); print r[1] }' \
    "$results")
  awk -v t="$1" -v p="$2" -v r="$ratio" -v m="$3" \
    'BEGIN { printf "| %s | %s | %s | %s | %s |\n", t, p, r, m, (r + 0 <= m + 0) ? "yes" : "no" }' \
    >>"$targets"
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

# Writes to $1 the names of the files under tree $2, each followed by a NUL
# and sorted by their bytes, and checks that xargs -0 hashwick gives each the
# digest xargs -0 md5sum gives it.
operand_list() {  # list tree
  find "$2" -type f -print0 | LC_ALL=C sort -z >"$1"
  xargs -0 "$hw" <"$1" >"$workdir/ours"
  xargs -0 md5sum <"$1" >"$workdir/md5sums"
  python3 "$repo/bench/same_digests.py" --operands "$1" "$workdir/ours" "$workdir/md5sums" ||
    { echo "DIGEST MISMATCH on the operands under $2" >&2; exit 1; }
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

# Every file of a tree as an operand, in the order of their names, as many
# to a command as xargs puts on one (128 KiB of arguments: xargs
# --show-limits); against md5sum given the same names, and hashwick -r on
# the tree.
if want operands; then
  tree_line=$(printf '%s\n' "${TREES[@]}" | grep "^$OPERANDS_TREE:") ||
    { echo "OPERANDS_TREE ($OPERANDS_TREE) is not in TREES" >&2; exit 2; }
  make_tree "$tree_line"
  list=$workdir/$name-$files.names
  operand_list "$list" "$tree"
  title="$files files as operands (xargs -0), 0-$((most / 1024)) KiB"
  scenario "$title" "" \
    "hashwick (xargs -0)=xargs -0 $hw <$list" \
    ${baseline:+"baseline (xargs -0)=xargs -0 $baseline <$list"} \
    "xargs -0 md5sum=xargs -0 md5sum <$list" \
    "the tree: hashwick -r=$hw -r $tree"
  target "$title" "xargs -0 md5sum" "$TARGET_OPERANDS_MD5SUM"
  target "$title" "the tree: hashwick -r" "$TARGET_OPERANDS_TREE"
fi

# Large files, as operands and as a tree.
if want large; then
  large_bytes=$((LARGE_BYTES >> large_shift))
  large=$workdir/large-$LARGE_FILES-$large_bytes
  echo "making $LARGE_FILES files of $large_bytes bytes..." >&2
  python3 "$repo/bench/make_files.py" "$large" "$LARGE_FILES" "$large_bytes"
  "$hw" "$large"/* >"$workdir/ours"
  md5sum "$large"/* | cmp -s - "$workdir/ours" ||
    { echo "DIGEST MISMATCH on the files of $large" >&2; exit 1; }
  same_tree_digests "$large"
  title="$LARGE_FILES files of $((large_bytes >> 20)) MiB"
  rounds=$few_rounds runs=$FEW_RUNS scenario "$title as operands" "" \
    "hashwick=$hw $large/*" \
    ${baseline:+"baseline=$baseline $large/*"} \
    "md5sum=md5sum $large/*"
  target "$title as operands" md5sum "$TARGET_LARGE"
  rounds=$few_rounds runs=$FEW_RUNS scenario "$title, -r" "" \
    "hashwick -r=$hw -r $large" \
    ${baseline:+"baseline -r=$baseline -r $large"} \
    "find, sort, xargs md5sum=$(pipeline_of "$large")"
  target "$title, -r" "find, sort, xargs md5sum" "$TARGET_LARGE"
fi

# Small files on slow storage, from cold caches: a tree served by slowfs
# (built from its source here), every request answered after
# SLOW_DELAY_US, the caches dropped before each run (so root only).
slow_skip=""
if [[ $(uname -s) != Linux ]]; then
  slow_skip="FUSE and /proc/sys/vm/drop_caches are Linux's"
elif ((EUID != 0)); then
  slow_skip="dropping the caches (/proc/sys/vm/drop_caches) needs root"
elif [[ ! -c /dev/fuse ]]; then
  slow_skip="no /dev/fuse"
elif [[ ! -f $slowfs_source ]]; then
  slow_skip="no slowfs source at $slowfs_source (--slowfs)"
fi
if want slow && [[ -n $slow_skip ]]; then
  skipped+=("slow storage: $slow_skip")
elif want slow; then
  slowfs_dir=$(mktemp -d "${TMPDIR:-/tmp}/slowfs.XXXXXX")
  # shellcheck disable=SC2016 # (expanded at exit)
  at_exit 'rm -rf -- "$slowfs_dir"'
  build_slowfs "$slowfs_source" "$slowfs_dir"
  make_tree "$SLOW_TREE"
  slow_mount=$workdir/$name-$files-slowfs
  # Lazily if it is still busy (a command interrupted in it).
  unmount_slowfs() {
    if mountpoint -q "$slow_mount"; then fusermount3 -u "$slow_mount" || fusermount3 -uz "$slow_mount"; fi
  }
  mkdir -p "$slow_mount"
  unmount_slowfs  # one left by an interrupted run with this --workdir
  at_exit unmount_slowfs
  # (It returns once mounted, and serves from the background.)
  "$slowfs_dir/slowfs" "$tree" "$slow_mount" "$SLOW_DELAY_US"
  mountpoint -q "$slow_mount" || { echo "slowfs did not mount on $slow_mount" >&2; exit 1; }
  same_tree_digests "$slow_mount"
  list=$workdir/$name-$files-slowfs.names
  operand_list "$list" "$slow_mount"
  title="$files files, $dirs dirs, 0-$((most / 1024)) KiB, slowfs ${SLOW_DELAY_US} us, cold"
  # Each run from cold caches: nothing to warm up.
  cold_scenario() {
    local rounds=$few_rounds runs=$FEW_RUNS warmup=0
    local prepare="sync; echo 3 > /proc/sys/vm/drop_caches"
    scenario "$@"
  }
  cold_scenario "$title" "" \
    "hashwick -r=$hw -r $slow_mount" \
    ${baseline:+"baseline -r=$baseline -r $slow_mount"} \
    "find, sort, xargs md5sum=$(pipeline_of "$slow_mount")"
  target "$title" "find, sort, xargs md5sum" "$TARGET_SLOW"
  cold_scenario "$title, as operands (xargs -0)" "" \
    "hashwick (xargs -0)=xargs -0 $hw <$list" \
    ${baseline:+"baseline (xargs -0)=xargs -0 $baseline <$list"} \
    "xargs -0 md5sum=xargs -0 md5sum <$list"
  target "$title, as operands (xargs -0)" "xargs -0 md5sum" "$TARGET_SLOW"
  unmount_slowfs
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
few_note=""
if want large || want slow; then
  few_note=" ($few_rounds x $FEW_RUNS for the large files and the slow storage)"
fi
cpuinfo() { sed -n "s/^$1[[:space:]]*: //p" /proc/cpuinfo | head -n 1; }
echo
echo "Machine: $(cpuinfo 'model name'), $(cpuinfo vendor_id) family $(cpuinfo 'cpu family')" \
  "model $(cpuinfo model), $(nproc) CPUs; load average before: $load_before, after:" \
  "$(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds x $per_round runs$few_note, alternating$pty_note."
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
if [[ -s $targets ]]; then
  echo
  echo "| scenario | against | hashwick / that (wall) | target | met |"
  echo "|---|---|---:|---:|---|"
  cat "$targets"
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
for reason in "${skipped[@]}"; do
  echo
  echo "Skipped: $reason."
done
