# SPDX-License-Identifier: MIT
"""Makes a directory tree of files of random bytes for bench/compare.sh.

    python3 bench/make_tree.py DIR FILES DIRS MOST

puts FILES files in DIRS directories under DIR (d000/f00000,
d001/f00001, ...: file i in directory i mod DIRS), their sizes uniform
from 0 to MOST bytes, drawn from a fixed seed so that every run has the
same sizes; their bytes are slices of one block of random noise. A DIR
that already holds FILES files is left as it is, so that a run with
--keep and --workdir reuses its trees. compare.sh calls it once for each
line of its TREES.
"""
import os
import random
import sys

root, files, dirs, most = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
if os.path.isdir(root) and sum(len(f) for _, _, f in os.walk(root)) == files:
    sys.exit(0)
rng = random.Random(1321)
noise = os.urandom(most + 4096)
for i in range(files):
    d = os.path.join(root, "d%03d" % (i % dirs))
    os.makedirs(d, exist_ok=True)
    n = rng.randint(0, most)
    start = rng.randint(0, 4096)
    with open(os.path.join(d, "f%05d" % i), "wb") as f:
        f.write(noise[start:start + n])
