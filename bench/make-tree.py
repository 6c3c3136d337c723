#!/usr/bin/env python3
"""Makes a reproducible tree of small files for the directory-mode benchmarks.

usage: make-tree.py DIR FILES MAX_BYTES [DIRS]

FILES files of 0 to MAX_BYTES random bytes (uniform), spread evenly over
DIRS directories (default 400) arranged as 20 top-level directories of
DIRS/20 subdirectories each. Fixed seed: the same arguments give the same tree.
"""
import os
import random
import sys


def main():
    root, files, max_bytes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    dirs = int(sys.argv[4]) if len(sys.argv) > 4 else 400
    rng = random.Random(20261215)
    top = 20
    sub = max(1, dirs // top)
    paths = [os.path.join(root, f"t{i:02d}", f"s{j:03d}") for i in range(top) for j in range(sub)]
    for p in paths:
        os.makedirs(p, exist_ok=True)
    for n in range(files):
        size = rng.randint(0, max_bytes)
        with open(os.path.join(paths[n % len(paths)], f"f{n:06d}"), "wb") as f:
            f.write(rng.randbytes(size))


if __name__ == "__main__":
    main()
