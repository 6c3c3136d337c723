#!/bin/sh
# Directory mode on trees of small files against peers, page cache warm, one
# thread: hashwick -r, find | sort | xargs md5sum, and rhash -r --md5. Prints
# the median wall times and hashwick's ratio to each peer.
#
# usage: bench/small-files.sh [HASHWICK] [WORKDIR]
#   HASHWICK  the binary (default build/hashwick)
#   WORKDIR   where the trees are made once and kept (default /tmp/hashwick-bench)
# Trees: 20,000 files of 0-32 KiB (about 330 MB) and 100,000 files of
# 0-4 KiB (about 200 MB of data, 400 MB on disk), 400 directories each.
set -eu
bin=$(realpath "${1:-build/hashwick}")
work=${2:-/tmp/hashwick-bench}
here=$(dirname "$0")
runs=${RUNS:-10}

tree() {  # tree NAME FILES MAX_BYTES
  if [ ! -d "$work/$1" ]; then
    mkdir -p "$work"
    python3 "$here/make-tree.py" "$work/$1.tmp" "$2" "$3"
    mv "$work/$1.tmp" "$work/$1"
  fi
}
tree small20k 20000 32768
tree small100k 100000 4096

for name in small20k small100k; do
  dir="$work/$name"
  json="$work/$name.json"
  hyperfine -N -w 2 -r "$runs" --export-json "$json" \
    -n hashwick "$bin -r $dir" \
    -n pipeline "sh -c 'find $dir -type f | sort | xargs md5sum'" \
    -n rhash "rhash -r --md5 $dir" >/dev/null
  python3 - "$json" "$name" <<'PY'
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
med = {r["command"]: statistics.median(r["times"]) for r in results}
print(f"{sys.argv[2]}: " + "  ".join(f"{k} {v * 1000:.0f} ms" for k, v in med.items()) +
      f"  | hashwick/pipeline {med['hashwick'] / med['pipeline']:.2f}"
      f"  hashwick/rhash {med['hashwick'] / med['rhash']:.2f}")
PY
done
