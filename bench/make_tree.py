# SPDX-License-Identifier: MIT
"""Makes a directory tree of files of random bytes for bench/compare.sh and
bench/scale.sh.

    python3 bench/make_tree.py DIR FILES DIRS MOST

puts FILES files in DIRS directories under DIR (file i in directory i mod
DIRS), their sizes uniform from 0 to MOST bytes, their bytes slices of one
block of noise. Everything is drawn from fixed seeds, so every run makes the
same tree, and the files (names, sizes, bytes) do not depend on DIRS:
scale.sh's one directory and its spread tree hold the same files.

Names are made the way users' trees have them (a mail folder, a cache, an
object store), not short and in sorted order: each file's and directory's
name has a random length (most of them short, a few long: LENGTH_MEAN,
NAME_MAX) and random bytes, and the files are made in the order of their
index, which is random in the order of their names. A directory's cost to
list and sort grows with its names' length and order, so seven-byte names
made in sorted order flatter it. The lengths drawn are printed to standard
error.

A name holds any byte but NUL and '/', which no name can hold, and the
backslash, and is never '.' or '..'. rhash 1.4.3 (Debian 12) takes a
backslash in a name for a '/' and fails on the file ("a\\b: No such file or
directory"), so with backslashes it would digest fewer files than the
others. Line feeds, carriage returns, colons, spaces, quotes and bytes that
are not UTF-8 are all in: users' names have them and every command compared
takes them. The md5sum pipeline reads names separated by NUL (find -print0
| sort -z | xargs -0), and md5sum marks and escapes a line feed or carriage
return the way hashwick does, so the listings still compare name for name
(bench/same_digests.py).

A DIR that already holds exactly these names is left as it is, so that a
run with --keep and --workdir reuses its trees; one that holds other names
(a tree made before, or left half made) is removed and made again.
"""
import math
import os
import random
import shutil
import statistics
import sys

# Longest name on Linux file systems (NAME_MAX).
NAME_MAX = 255
# Mean length of a name in bytes, drawn from a geometric distribution: most
# names short, a few long.
LENGTH_MEAN = 22
ALPHABET = [b for b in range(1, 256) if b not in b"/\\"]


def draw_names(rng, count):
    """count distinct names; a name drawn twice is drawn again."""
    names, seen = [], set()
    while len(names) < count:
        geometric = math.log(1 - rng.random()) / math.log(1 - 1 / LENGTH_MEAN)
        length = min(NAME_MAX, 1 + int(geometric))
        name = bytes(rng.choices(ALPHABET, k=length))
        if name in (b".", b"..") or name in seen:
            continue
        seen.add(name)
        names.append(name)
    return names


def describe(what, names):
    lengths = sorted(len(n) for n in names)
    pick = lambda q: lengths[min(len(lengths) - 1, int(q * len(lengths)))]
    return (f"{len(names)} {what}: {lengths[0]}-{lengths[-1]} bytes, median {pick(0.5)}, "
            f"mean {statistics.fmean(lengths):.1f}, 90% {pick(0.9)}, 99% {pick(0.99)}")


def listed(root):
    """The (directory, name) pairs under root, or None if root is no directory."""
    try:
        pairs = set()
        for d in os.listdir(root):
            pairs.update((d, f) for f in os.listdir(os.path.join(root, d)))
        return pairs
    except OSError:
        return None


def main():
    root = os.fsencode(sys.argv[1])
    files, dirs, most = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    # Sizes and offsets: the same sequence as when names were d000/f00000.
    rng = random.Random(1321)
    names = draw_names(random.Random(1322), files)
    dir_names = draw_names(random.Random(1323), dirs)
    noise = random.Random(1324).randbytes(most + 4096)
    print(f"{sys.argv[1]}: names of {describe('files', names)}; "
          f"of {describe('directories', dir_names)}", file=sys.stderr)

    want = {(dir_names[i % dirs], name) for i, name in enumerate(names)}
    have = listed(root)
    if have == want:
        return
    if os.path.lexists(root):
        shutil.rmtree(root)
    os.makedirs(root)
    for d in dir_names:
        os.mkdir(os.path.join(root, d))
    for i, name in enumerate(names):
        n = rng.randint(0, most)
        start = rng.randint(0, 4096)
        with open(os.path.join(root, dir_names[i % dirs], name), "wb") as f:
            f.write(noise[start:start + n])


main()
