#!/usr/bin/env python3
"""Members built per second in FreeCAD for the bundled family, and the share of partfam's own
work in it (opening the family, reading its template and ties, evaluating and converting each
member's values) against FreeCAD's (opening the template, setting the cells, recomputing,
exporting). Each round is one `partfam-freecad build --all`, timed piece by piece:

    PYTHONPATH=build/python/module python3 python/bench/freecad_build.py [--rounds 7] [--format step]

It prints the median round's figures and the range over the rounds.
"""
import argparse
import os
import statistics
import sys
import tempfile
import time

import partfam
from partfam.freecad import Builder, TemplateFeed, load_freecad, member_file_name, resolve_template

HERE = os.path.dirname(os.path.abspath(__file__))
FAMILY = os.path.join(HERE, "..", "..", "examples", "hexscrew.xml")


def one_round(out, file_format):
    clock = time.perf_counter
    ours = theirs = 0.0
    start = clock()
    family = partfam.Family.open(FAMILY)
    feed = TemplateFeed(family)
    template = resolve_template(FAMILY, feed.file_name)
    members = family.table.members
    ours += clock() - start
    start = clock()
    builder = Builder(template)
    theirs += clock() - start
    with builder:
        for member in members:
            start = clock()
            values = feed.values(member)
            path = os.path.join(out, member_file_name(member, file_format))
            middle = clock()
            builder.build(values, member, path, file_format)
            end = clock()
            ours += middle - start
            theirs += end - middle
    return len(members), ours, theirs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--format", default="step", choices=("step", "stl", "brep", "fcstd"))
    args = parser.parse_args()
    load_freecad()
    with tempfile.TemporaryDirectory() as out:
        one_round(out, args.format)  # FreeCAD's first recompute and export load code
        rounds = [one_round(out, args.format) for _ in range(args.rounds)]
    totals = [ours + theirs for _, ours, theirs in rounds]
    shares = [ours / (ours + theirs) for _, ours, theirs in rounds]
    rates = [n / (ours + theirs) for n, ours, theirs in rounds]
    median = sorted(range(len(rounds)), key=lambda i: totals[i])[len(rounds) // 2]
    n, ours, theirs = rounds[median]
    print(f"{n} members as {args.format}, {args.rounds} rounds (median round; range over rounds)")
    print(f"members per second      {rates[median]:8.1f}  ({min(rates):.1f}-{max(rates):.1f})")
    print(f"per member              {1000 * (ours + theirs) / n:8.2f} ms, of it partfam {1000 * ours / n:.3f} ms")
    print(f"partfam's share         {100 * shares[median]:8.2f} %  ({100 * min(shares):.2f}-{100 * max(shares):.2f})")
    print(f"median share            {100 * statistics.median(shares):8.2f} %")
    return 0


if __name__ == "__main__":
    sys.exit(main())
