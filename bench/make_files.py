# SPDX-License-Identifier: MIT
"""Makes a folder of equally large files of random bytes for bench/compare.sh.

    python3 bench/make_files.py DIR COUNT BYTES

puts COUNT files of BYTES bytes each in DIR, named 00, 01, ... (as many
digits as the last one has, so that a shell's glob gives them in the order
made), their bytes drawn from a fixed seed per file: every run makes the
same files. A DIR that already holds exactly these names and sizes is left
as it is (compare.sh --keep --workdir); any other is made again.
"""
import os
import random
import shutil
import sys

# The first file's seed; file i is drawn from SEED + i.
SEED = 1321


def main():
    root, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    width = len(str(count - 1))
    names = [f"{i:0{width}d}" for i in range(count)]
    try:
        have = {n: os.stat(os.path.join(root, n)).st_size for n in os.listdir(root)}
    except OSError:
        have = None
    if have == {n: size for n in names}:
        return
    if os.path.lexists(root):
        shutil.rmtree(root)
    os.makedirs(root)
    for i, name in enumerate(names):
        with open(os.path.join(root, name), "wb") as f:
            f.write(random.Random(SEED + i).randbytes(size))


main()
