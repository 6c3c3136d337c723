# SPDX-License-Identifier: MIT
"""Checks that hashwick's listing of a tree and md5sum's lines for its files
give the same digest for the same files.

    python3 bench/same_digests.py ROOT LISTING MD5SUMS

LISTING is `hashwick -r ROOT`'s output; MD5SUMS is md5sum's for every file
under ROOT, as `find ROOT -type f -print0 | LC_ALL=C sort -z | xargs -0
md5sum` writes it. Both mark a line whose name holds a line break (and
hashwick one whose name begins with a backslash, md5sum one whose name holds
one anywhere) with a leading backslash and escape the name: "\\\\", "\\n",
"\\r" (README.md; md5sum of coreutils 9.1). The two orders differ (a
listing is sorted directory by directory, the pipeline's whole paths), so
the lines are compared as sets of (path under ROOT, digest). Prints the
number of files, or the first differences and exits 1.

    python3 bench/same_digests.py --operands NAMES OURS MD5SUMS

NAMES holds the names given as operands, each followed by a NUL, as `xargs
-0` reads them; OURS is `xargs -0 hashwick`'s output for them and MD5SUMS
`xargs -0 md5sum`'s. Both must give one line a name, in the order of NAMES,
each named as given (marked and escaped as above); hashwick's line is a bare
digest where xargs happened to give it a single name (README.md, "Usage").
"""
import os
import sys

ESCAPES = {b"\\": b"\\", b"n": b"\n", b"r": b"\r"}


def unescape(name):
    out, i = bytearray(), 0
    while i < len(name):
        if name[i:i + 1] == b"\\":
            out += ESCAPES[name[i + 1:i + 2]]
            i += 2
        else:
            out += name[i:i + 1]
            i += 1
    return bytes(out)


def lines(path):
    """(marked, line without its mark) for each line of the file."""
    data = open(path, "rb").read()
    if not data:
        return
    assert data.endswith(b"\n"), f"{path}: last line unterminated"
    for line in data[:-1].split(b"\n"):
        yield (True, line[1:]) if line.startswith(b"\\") else (False, line)


def from_listing(path):
    files = {}
    for k, (marked, line) in enumerate(lines(path)):
        if k == 0:
            continue  # the root as given
        name, digest = line.rsplit(b":", 1)
        files[unescape(name) if marked else name] = digest
    return files


def from_md5sum(path, root):
    prefix = root.rstrip(b"/") + b"/"
    files = {}
    for marked, line in lines(path):
        digest, name = line[:32], line[34:]  # two spaces, or a space and '*'
        name = unescape(name) if marked else name
        assert name.startswith(prefix), f"{name!r} not under {prefix!r}"
        files[name[len(prefix):]] = digest
    return files


def from_operands(path, names, bare):
    """The digest of each of names from path's lines, or a message why not;
    a bare digest stands for its name where bare is true."""
    got = list(lines(path))
    if len(got) != len(names):
        return f"{os.fsdecode(path)}: {len(got)} lines for {len(names)} names"
    digests = []
    for k, ((marked, line), name) in enumerate(zip(got, names)):
        digest, named = line[:32], line[34:]  # two spaces, or a space and '*'
        if not (bare and not marked and len(line) == 32) and (unescape(named) if marked else named) != name:
            return f"{os.fsdecode(path)}: line {k + 1} names {named!r}, not {name!r}"
        digests.append(digest)
    return digests


def operands(names_path, ours_path, sums_path):
    data = open(names_path, "rb").read()
    names = data[:-1].split(b"\0") if data else []
    ours, theirs = from_operands(ours_path, names, True), from_operands(sums_path, names, False)
    for got in (ours, theirs):
        if isinstance(got, str):
            print(got, file=sys.stderr)
            return 1
    differ = [(n, a, b) for n, a, b in zip(names, ours, theirs) if a != b]
    if not differ:
        print(f"{len(names)} operands, the same digests", file=sys.stderr)
        return 0
    print(f"{len(differ)} of {len(names)} operands differ, first:", file=sys.stderr)
    for name, a, b in differ[:5]:
        print(f"  {name!r}: hashwick {a.decode()}, md5sum {b.decode()}", file=sys.stderr)
    return 1


def main():
    if sys.argv[1] == "--operands":
        return operands(*(os.fsencode(arg) for arg in sys.argv[2:5]))
    root, listing, sums = (os.fsencode(arg) for arg in sys.argv[1:4])
    ours, theirs = from_listing(listing), from_md5sum(sums, root)
    if ours == theirs:
        print(f"{len(ours)} files, the same digests", file=sys.stderr)
        return 0
    diff = sorted(set(ours.items()) ^ set(theirs.items()))
    print(f"{sys.argv[1]}: {len(ours)} files listed, {len(theirs)} digested by md5sum, "
          f"{len(diff)} differ, first:", file=sys.stderr)
    for name, digest in diff[:5]:
        where = "listing" if ours.get(name) == digest else "md5sum"
        print(f"  {where}: {name!r} {digest.decode()}", file=sys.stderr)
    return 1


sys.exit(main())
