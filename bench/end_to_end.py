#!/usr/bin/env python3
"""The whole tool against a bare parse: `partfam eval`, `check` and a warm disk cache, timed as
whole processes on the generator's families and set against `xmllint --noout` on the same file.

Every command of every size runs once per round, in turn, so the two sides of each ratio meet the
same load on a shared machine; a ratio is the median over the rounds of the ratio within each
round. Peak memory is each process's own largest resident size (wait4). Prints the table of the
README:

    python3 bench/end_to_end.py                       # 10,000, 50,000 and 280,000 members, 3 rounds
    python3 bench/end_to_end.py --sizes 10000 --rounds 5

The families are written by build/bench/bench_generate (--write) into a temporary folder; the
warm cache is made by one `eval --cache-dir` before the first round. A family the tool refuses
(larger than it reads) is named and left out. The peers of the issue's comparison (a spreadsheet
program, a Python script over unit-aware quantities) are not timed here; the script says which
of them are installed.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


class Refused(Exception):
    pass


def run(argv):
    """Wall seconds and peak resident KiB of one run, its output thrown away."""
    with open(os.devnull, "wb") as sink:
        start = time.perf_counter()
        process = subprocess.Popen(argv, stdout=sink, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        errors = process.stderr.read().decode(errors="replace")
        process.stderr.close()
    if process.returncode not in (0, 1):  # check exits 1 for problems found
        raise Refused("%s: exit %d: %s" % (" ".join(os.path.basename(a) for a in argv[:2]), process.returncode,
                                           errors.strip()))
    return seconds, usage.ru_maxrss


def commands(tool, family, cache):
    return {
        "xmllint": ["xmllint", "--noout", family],
        "eval": [tool, "eval", family, "--format", "csv"],
        "check": [tool, "check", family],
        "warm": [tool, "eval", family, "--format", "csv", "--cache-dir", cache],
    }


def median_ratio(rounds, a, b, index=0):
    return statistics.median(r[a][index] / r[b][index] for r in rounds)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"), help="the build folder")
    parser.add_argument("--sizes", default="10000,50000,280000", help="members, comma-separated")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    tool = os.path.join(args.build, "tools", "partfam")
    generate = os.path.join(args.build, "bench", "bench_generate")
    for program in (tool, generate):
        if not os.access(program, os.X_OK):
            sys.exit("end_to_end: %s is not built (scripts/test.sh builds it)" % program)
    if not shutil.which("xmllint"):
        sys.exit("end_to_end: xmllint is not installed (Debian package libxml2-utils)")

    folder = tempfile.mkdtemp(prefix="partfam-end-to-end-")
    try:
        runs, refused = {}, {}
        for size in sizes:
            where = os.path.join(folder, str(size))
            os.makedirs(where)
            subprocess.run([generate, "--write", where, "--members", str(size)], check=True,
                           stdout=subprocess.DEVNULL)
            runs[size] = commands(tool, os.path.join(where, "family.xml"), os.path.join(where, "cache"))
            try:
                run(runs[size]["warm"])  # the cold run that fills the cache
            except Refused as refusal:
                refused[size] = str(refusal)
                del runs[size]
        rounds = {size: [] for size in runs}
        for _ in range(args.rounds):
            for size in runs:
                rounds[size].append({name: run(argv) for name, argv in runs[size].items()})
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    sizes = [s for s in sizes if s in rounds]

    def row(label, goal, values):
        print("| %s | %s | %s |" % (label, " | ".join(values), goal))

    print("Whole processes, %d rounds, each command of each size in turn; medians of the ratios within "
          "a round." % args.rounds)
    print()
    print("| figure | %s | goal |" % " | ".join("{:,} members".format(s) for s in sizes))
    print("|---|%s---|" % ("---|" * len(sizes)))
    row("`partfam eval --format csv` / `xmllint --noout`, time", "≤ 2.0",
        ["%.2f" % median_ratio(rounds[s], "eval", "xmllint") for s in sizes])
    row("the same, peak memory", "≤ 1.15", ["%.2f" % median_ratio(rounds[s], "eval", "xmllint", 1) for s in sizes])
    row("`check` / `xmllint --noout`, time", "≤ 2.2",
        ["%.2f" % median_ratio(rounds[s], "check", "xmllint") for s in sizes])
    row("`eval --cache-dir` with a warm cache / plain `eval`", "≤ 0.4",
        ["%.2f" % median_ratio(rounds[s], "warm", "eval") for s in sizes])
    if 10000 in sizes and 50000 in sizes:
        per_member = statistics.median(b["eval"][0] / 50000 / (a["eval"][0] / 10000)
                                       for a, b in zip(rounds[10000], rounds[50000]))
        row("time per member, 50,000 / 10,000", "≤ 1.15",
            ["–" if s != 50000 else "%.2f" % per_member for s in sizes])
    print()
    print("Medians in seconds and MiB: " + "; ".join(
        "{:,}: xmllint {:.2f} s {:.0f} MiB, eval {:.2f} s {:.0f} MiB, check {:.2f} s, warm {:.2f} s".format(
            s, *[f(rounds[s], name, i) for name, i in (("xmllint", 0), ("xmllint", 1), ("eval", 0), ("eval", 1),
                                                         ("check", 0), ("warm", 0))
                 for f in [lambda r, n, i: statistics.median(x[n][i] for x in r) / (1024.0 if i else 1.0)]])
        for s in sizes))
    for size, why in refused.items():
        print("{:,} members: not timed, the tool refused the family ({})".format(size, why))
    print("Peers (a spreadsheet program with the same formulas, a Python script over unit-aware quantities) "
          "are not timed by this script; installed here: soffice %s, pint %s." %
          ("yes" if shutil.which("soffice") else "no", "yes" if _has_module("pint") else "no"))
    return 0


def _has_module(name):
    try:
        __import__(name)
        return True
    except ImportError:
        return False


if __name__ == "__main__":
    sys.exit(main())
