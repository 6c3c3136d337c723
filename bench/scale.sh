#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times whole processes on a million small files, all in one directory and
# the same files spread over 1,000 directories of 1,000, and prints a
# markdown table of medians: wall time, user + system time and peak
# resident memory, for hashwick, the md5sum pipeline and rhash.
#
#   bench/scale.sh [--quick] [--rounds N] [--keep] [--workdir DIR]
#                  [--baseline PROGRAM]
#
# --quick     100,000 files instead of 1,000,000 (and 100 directories of
#             1,000): checks that everything runs
# --rounds N  runs per command and tree (default 3)
# --keep      leave the trees in place afterwards (a later run with the
#             same --workdir reuses them)
# --workdir   where the trees go (default: a new directory under $TMPDIR
#             or /tmp; the two trees of a million files take about 8 GB of
#             inodes and blocks on a disk file system)
# --baseline  another hashwick program (an earlier build) timed beside the
#             others, and its listings compared with this build's
#
# Each round runs every command once on one tree, then on the other, in an
# order rotated round by round; the files are in the page cache after the
# first listing, which is not timed. Peak memory is GNU time's maximum
# resident set: for a pipeline, that of its largest process. Where strace is
# installed, the getdents64 calls of one listing of each tree are counted.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
files=1000000
dirs=1000
rounds=3
keep=0
workdir=""
baseline=""
while (($#)); do
  case "$1" in
    --quick) files=100000; dirs=100 ;;
    --rounds) rounds=$2; shift ;;
    --keep) keep=1 ;;
    --workdir) workdir=$2; shift ;;
    --baseline) baseline=$(realpath "$2"); shift ;;
    -h | --help) sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done

# shellcheck source=bench/tools.sh
source "$repo/bench/tools.sh"
need_tools md5sum rhash python3 cmake time

echo "building a release binary..." >&2
cmake -S "$repo" -B "$repo/build-scale" -DCMAKE_BUILD_TYPE=Release -DHASHWICK_TESTS=OFF \
  -DHASHWICK_BENCHMARKS=OFF >/dev/null
cmake --build "$repo/build-scale" -j "$(nproc)" --target hashwick >/dev/null
hw=$repo/build-scale/hashwick

use_workdir hashwick-scale "$keep"
echo "trees in $workdir" >&2

# The same files (names, sizes and bytes) in both trees: make_tree.py
# draws them from fixed seeds. Sizes are uniform from 0 to 200 bytes; names
# have random lengths and bytes, and are made in random order.
one=$workdir/one-$files
spread=$workdir/spread-$files
echo "making $files files in one directory..." >&2
python3 "$repo/bench/make_tree.py" "$one" "$files" 1 200
echo "making $files files in $dirs directories..." >&2
python3 "$repo/bench/make_tree.py" "$spread" "$files" "$dirs" 200

labels=("hashwick -r")
cmds=("$hw -r")
if [[ -n $baseline ]]; then
  labels+=("baseline -r")
  cmds+=("$baseline -r")
fi
labels+=("find, sort, xargs md5sum" "rhash -r --md5")
cmds+=("md5sum-pipeline" "rhash -r --md5")

# md5sum of every file under a tree, sorted by path. Names go between the
# commands separated by NUL: they hold any other byte (make_tree.py).
pipeline() {
  find "$1" -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum
}
export -f pipeline

run() {  # command index, tree: prints "wall user sys maxrss-KiB"
  local cmd=${cmds[$1]} tree=$2
  if [[ $cmd == md5sum-pipeline ]]; then
    # shellcheck disable=SC2016 # "$0" is the inner shell's: the tree
    /usr/bin/time -f '%e %U %S %M' -o "$workdir/time" bash -o pipefail -c 'pipeline "$0"' \
      "$tree" >/dev/null
  else
    # shellcheck disable=SC2086
    /usr/bin/time -f '%e %U %S %M' -o "$workdir/time" $cmd "$tree" >/dev/null
  fi || { echo "FAILED: ${labels[$1]} on $tree" >&2; return 1; }
  tail -n 1 "$workdir/time"
}

# Warm the page cache, and check the listings against md5sum's and the
# baseline's.
for tree in "$one" "$spread"; do
  "$hw" -r "$tree" >"$workdir/listing"
  pipeline "$tree" >"$workdir/md5sums"
  python3 "$repo/bench/same_digests.py" "$tree" "$workdir/listing" "$workdir/md5sums" ||
    { echo "LISTING MISMATCH on $tree: md5sum" >&2; exit 1; }
  if [[ -n $baseline ]]; then
    "$baseline" -r "$tree" | cmp -s - "$workdir/listing" ||
      { echo "LISTING MISMATCH on $tree: baseline" >&2; exit 1; }
  fi
done

calls=()
if command -v strace >/dev/null; then
  for tree in "$one" "$spread"; do
    calls+=("$(strace -f -c -e trace=getdents64 -o "$workdir/strace" "$hw" -r "$tree" \
      >/dev/null && awk '$NF == "getdents64" { print $4 }' "$workdir/strace")")
  done
fi

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
samples=$workdir/samples
: >"$samples"
n=${#cmds[@]}
echo "timing ($rounds rounds, alternating)..." >&2
for ((r = 0; r < rounds; r++)); do
  for ((k = 0; k < n; k++)); do
    i=$(((k + r) % n))
    for tree in "$one" "$spread"; do
      where=one; [[ $tree == "$spread" ]] && where=spread
      sample=$(run "$i" "$tree")
      echo "$i $where $sample" >>"$samples"
    done
  done
done

cpuinfo() { sed -n "s/^$1[[:space:]]*: //p" /proc/cpuinfo | head -n 1; }
echo
echo "Machine: $(cpuinfo 'model name'), $(cpuinfo vendor_id) family $(cpuinfo 'cpu family')" \
  "model $(cpuinfo model), $(nproc) CPUs; load average before: $load_before, after:" \
  "$(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds, alternating; medians."
echo
if ((${#calls[@]})); then
  echo "getdents64 calls of one hashwick listing: ${calls[0]} in one directory," \
    "${calls[1]} spread over $dirs."
  echo
fi
labels_joined=$(printf '%s\n' "${labels[@]}")
python3 - "$samples" "$files" "$dirs" "$labels_joined" <<'EOF'
import statistics, sys
samples, files, dirs, labels = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4].split("\n")
runs = {}
for line in open(samples):
    i, where, wall, user, system, rss = line.split()
    runs.setdefault((int(i), where), []).append((float(wall), float(user) + float(system), int(rss)))
def med(i, where, field):
    return statistics.median(r[field] for r in runs[(i, where)])
print(f"| {files:,} files of 0-200 bytes | wall (s) | user+sys (s) | peak RSS (MiB) "
      "| wall: one / spread | wall: hashwick / this |")
print("|---|---:|---:|---:|---:|---:|")
for where, title in (("one", "in one directory"), ("spread", f"in {dirs} directories")):
    for i, label in enumerate(labels):
        wall = med(i, where, 0)
        ratio = f"{wall / med(i, 'spread', 0):.2f}" if where == "one" else ""
        versus = f"{med(0, where, 0) / wall:.2f}" if i else ""
        print(f"| {label}, {title} | {wall:.2f} | {med(i, where, 1):.2f} "
              f"| {med(i, where, 2) / 1024:.1f} | {ratio} | {versus} |")
EOF
