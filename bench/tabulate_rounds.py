# SPDX-License-Identifier: MIT
"""Turns the rounds of one bench/compare.sh scenario into table rows.

    python3 bench/tabulate_rounds.py TITLE OURS PINNED ROUND.json...

reads hyperfine's JSON exports of the scenario's rounds (one file a round,
the same commands in each) and prints one markdown row a command, for
compare.sh's main table: the scenario's TITLE, the command's label, the
median wall time, the ratios of ours to it, the median user+system time,
the same ratios in CPU time, and the number of runs. Ours are the commands
whose label starts with OURS ("hashwick"); they come first, in the order
of the first round, then the peers. A peer's row gives the ratio of the
first of ours to it, then that of each other of ours by the name in its
label's parentheses (a pinned build's kernel, "ring refused", ".deb").

Where the scenario has builds pinned to one kernel (labels with "(md5 "
or "(multi "), it appends to the file PINNED one row for compare.sh's
second table: the fastest of them by wall time, and the first of ours
divided by it in wall and in CPU time.
"""
import json
import statistics
import sys

title, ours, pinned, paths = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
wall, cpu = {}, {}
order = []
for p in paths:
    for r in json.load(open(p))["results"]:
        name = r.get("command_name") or r["command"]
        if name not in wall:
            order.append(name)
            wall[name], cpu[name] = [], []
        wall[name] += r["times"]
        # Older hyperfine exports only the mean CPU time of a round.
        u, s = r["user"], r["system"]
        cpu[name] += [a + b for a, b in zip(u, s)] if isinstance(u, list) else [u + s]
# Ours are the commands whose label starts with "hashwick"; each peer row
# gets the ratio of every one of ours to it.
mine = [n for n in order if n.startswith(ours)]
med = statistics.median


def ratios(n, table):
    if n in mine:
        return ""
    parts = []
    for m in mine:
        r = "%.2f" % (med(table[m]) / med(table[n]))
        # A pinned build by what is in its label's parentheses.
        short = m[m.find("(") + 1:m.rfind(")")] if "(" in m else m[len(ours):].strip() or m
        parts.append(r if m == mine[0] else "%s: %s" % (short, r))
    return "; ".join(parts)


for n in mine + [n for n in order if n not in mine]:
    print("| %s | %s | %.4f | %s | %.4f | %s | %d |" % (
        title, n, med(wall[n]), ratios(n, wall), med(cpu[n]), ratios(n, cpu), len(wall[n])))
# The default build against the fastest build pinned to one kernel (by
# wall time), in wall and in CPU time.
pins = [m for m in mine if "(md5 " in m or "(multi " in m]
if pins:
    best = min(pins, key=lambda m: med(wall[m]))
    with open(pinned, "a") as f:
        print("| %s | %s | %.2f | %.2f |" % (title, best, med(wall[mine[0]]) / med(wall[best]),
                                            med(cpu[mine[0]]) / med(cpu[best])), file=f)
