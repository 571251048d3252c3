#!/usr/bin/env python3
"""The whole tool against a bare parse: `partfam eval`, `check` and a warm disk cache, timed as
whole processes on the generator's families and set against `xmllint --noout` on the same file,
and against the peers a user would reach for instead.

Every command of every size runs once per round, in turn, so the two sides of each ratio meet the
same load on a shared machine; a ratio is the median over the rounds of the ratio within each
round. Peak memory is each process's own largest resident size (wait4, from a small interpreter
that starts the program, so that this script's own size does not count). Prints the tables of the
README:

    python3 bench/end_to_end.py                       # 10,000, 50,000 and 280,000 members, 3 rounds
    python3 bench/end_to_end.py --sizes 10000 --rounds 5
    python3 bench/end_to_end.py --peers-max-size 280000   # the peers at every size

The families are written by build/bench/bench_generate (--write) into a temporary folder; the
warm cache is made by one `eval --cache-dir` before the first round. A family the tool refuses
(larger than it reads) is named and left out.

The peers are timed when they are installed (Debian: `apt-get install python3-pint
libreoffice-calc-nogui`; the script says which are not): a Python script over pint quantities,
one member at a time (bench/peers/units_eval.py, reading the family as a stream, and as one
ElementTree document), and a spreadsheet with the same formulas (bench/peers/family_sheet.py
writes it, untimed) that `soffice --headless --convert-to csv` recalculates and writes as CSV,
with a user profile of its own. Before the rounds, each peer's CSV is checked against
`partfam eval --format csv` (texts equal, numbers equal to eight significant digits); a peer that
differs is not timed at that size. Each side's start-up is timed in every round on a trivial
input (the tool on a one-member family, the script importing pint and making its unit registry,
soffice converting a one-cell sheet) and subtracted: time net of start-up, and memory added
(peak resident size less the start-up run's). The peers run on families of at most
--peers-max-size members (default 50,000: at 280,000 each takes tens of seconds a run and the
tree script several GB).
"""

import argparse
import csv
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


class Refused(Exception):
    pass


# Each program starts from a fresh, small interpreter that times it and reads its rusage: a child
# started straight from this process would count this process's own peak as part of its own.
RELAY = """
import os, sys, time
sink = os.open(os.devnull, os.O_WRONLY)
start = time.perf_counter()
pid = os.posix_spawnp(sys.argv[1], sys.argv[1:], os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, sink, 1)])
_, status, usage = os.wait4(pid, 0)
print(time.perf_counter() - start, usage.ru_maxrss, os.waitstatus_to_exitcode(status))
"""


def run(argv):
    """Wall seconds and peak resident KiB of one run, its output thrown away."""
    relay = subprocess.run([sys.executable, "-S", "-E", "-c", RELAY] + argv, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE)
    try:
        seconds, peak, code = relay.stdout.split()
    except ValueError:
        raise Refused("%s: %s" % (os.path.basename(argv[0]), relay.stderr.decode(errors="replace").strip()))
    if int(code) not in (0, 1):  # check exits 1 for problems found
        raise Refused("%s: exit %s: %s" % (" ".join(os.path.basename(a) for a in argv[:2]), code.decode(),
                                           relay.stderr.decode(errors="replace").strip()))
    return float(seconds), int(peak)


def commands(tool, family, cache):
    return {
        "xmllint": ["xmllint", "--noout", family],
        "eval": [tool, "eval", family, "--format", "csv"],
        "check": [tool, "check", family],
        "warm": [tool, "eval", family, "--format", "csv", "--cache-dir", cache],
    }


def median_ratio(rounds, a, b, index=0):
    return statistics.median(r[a][index] / r[b][index] for r in rounds)


# --- Peers ---------------------------------------------------------------------------------------

# UTF-8, "," and '"', and the values themselves rather than as the cells show them.
SHEET_FILTER = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false"
PEER_LABELS = {
    "sheet": "spreadsheet",
    "script": "pint script, streamed",
    "tree": "pint script, one ElementTree",
}


def find_python_with_pint(requested):
    for python in [requested] if requested else [sys.executable, "/usr/bin/python3"]:
        if python and os.access(python, os.X_OK) and subprocess.run(
                [python, "-c", "import pint"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            return python
    return None


def sheet_command(folder, sheet, out):
    profile = "file://" + os.path.join(folder, "soffice-profile")
    return ["soffice", "-env:UserInstallation=" + profile, "--headless", "--convert-to", SHEET_FILTER,
            "--outdir", out, sheet]


def write_sheet(family, sheet):
    subprocess.run([sys.executable, os.path.join(HERE, "peers", "family_sheet.py"), family, sheet], check=True)


def peer_commands(python, soffice, folder, family, where):
    peers = {}
    if soffice:
        write_sheet(family, os.path.join(where, "family.fods"))
        peers["sheet"] = sheet_command(folder, os.path.join(where, "family.fods"), os.path.join(where, "sheet"))
    if python:
        script = os.path.join(HERE, "peers", "units_eval.py")
        peers["script"] = [python, script, family]
        peers["tree"] = [python, script, "--tree", family]
    return peers


def startup_commands(tool, python, soffice, folder, one_member):
    startups = {"eval": [tool, "eval", one_member, "--format", "csv"]}
    if soffice:
        write_sheet("--one-cell", os.path.join(folder, "one-cell.fods"))
        startups["sheet"] = sheet_command(folder, os.path.join(folder, "one-cell.fods"),
                                          os.path.join(folder, "one-cell"))
    if python:
        startups["script"] = [python, os.path.join(HERE, "peers", "units_eval.py"), "--startup"]
        startups["tree"] = startups["script"]
    return {"start " + name: argv for name, argv in startups.items()}


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as text:
        return list(csv.reader(text))


def difference(expected, actual):
    """None when the tables agree (numbers to eight significant digits), else the first difference."""

    def same(a, b):
        if a == b:
            return True
        try:
            return "%.8g" % float(a) == "%.8g" % float(b)
        except ValueError:
            return False

    if len(expected) != len(actual):
        return "%d lines, not %d" % (len(actual), len(expected))
    for line, (want, got) in enumerate(zip(expected, actual), start=1):
        if len(want) != len(got):
            return "line %d: %d fields, not %d" % (line, len(got), len(want))
        for field, (a, b) in enumerate(zip(want, got)):
            if not same(a, b):
                return "line %d, column %s: %r, not %r" % (line, expected[0][field], b, a)
    return None


def check_peer(name, argv, expected):
    """Runs the peer once, which also warms it up, and compares its CSV with the tool's."""
    if name == "sheet":
        out = os.path.join(argv[argv.index("--outdir") + 1], "family.csv")
        run(argv)  # soffice exits 0 even when it converts nothing
        if not os.path.exists(out):
            return "soffice wrote no CSV"
        actual = read_csv(out)
        os.remove(out)
    else:
        result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if result.returncode != 0:
            return "exit %d: %s" % (result.returncode, result.stderr.decode(errors="replace").strip()[-300:])
        actual = list(csv.reader(result.stdout.decode("utf-8").splitlines()))
    return difference(expected, actual)


def net(measured, name, index):
    """Time net of start-up (index 0) or memory added (index 1, KiB) of one run."""
    return measured[name][index] - measured["start " + name][index]


def peer_figures(rounds, sizes):
    """The names of the peers timed at some size, and per_size(figure, peers=None), which gives
    figure(rounds of a size, the peers timed there) at each size, "–" where none of them is."""
    timed = {s: [name for name in PEER_LABELS if name in rounds[s][0]] for s in sizes}
    names = [name for name in PEER_LABELS if any(name in timed[s] for s in sizes)]

    def per_size(figure, peers=None):
        cells = []
        for s in sizes:
            there = [n for n in (peers or names) if n in timed[s]]
            cells.append(figure(rounds[s], there) if there else "–")
        return cells

    return names, timed, per_size


def fastest(r, peers):
    return "%.2f" % statistics.median(min(net(m, n, 0) for n in peers) / net(m, "eval", 0) for m in r)


def lightest(r, peers):
    least = statistics.median(min(net(m, n, 1) for n in peers) for m in r)
    if least < 1024:  # a peak that stays at the start-up's: no ratio to speak of
        return "– (%.0f MiB against under 1 MiB)" % (statistics.median(net(m, "eval", 1) for m in r) / 1024.0)
    return "%.2f" % statistics.median(net(m, "eval", 1) / min(net(m, n, 1) for n in peers) for m in r)


def print_peers(rounds, sizes):
    names, timed, per_size = peer_figures(rounds, sizes)
    if not names:
        return

    def each(r, peers):
        name = peers[0]
        return "%.2f (%.2f)" % (statistics.median(net(m, name, 0) / net(m, "eval", 0) for m in r),
                                median_ratio(r, name, "eval"))

    def mib(kib):
        return "%.0f" % max(0.0, kib / 1024.0)  # a peak a little under the start-up's is noise

    print()
    print("Each peer against `partfam eval --format csv`, net of start-up: each side's start-up is timed in "
          "every round and subtracted (time), and memory added is the peak resident size less the start-up "
          "run's.")
    print()
    print("| figure | %s |" % " | ".join("{:,} members".format(s) for s in sizes))
    print("|---|%s" % ("---|" * len(sizes)))
    for name in names:
        print("| %s / `partfam eval`, time net of start-up (end to end) | %s |" % (
            PEER_LABELS[name], " | ".join(per_size(each, [name]))))
    for name in names:
        print("| `partfam eval` / %s, memory added | %s |" % (PEER_LABELS[name], " | ".join(
            per_size(lightest, [name]))))
    print()
    print("Medians, net of start-up (the start-up run in brackets): " + "; ".join(
        "{:,}: ".format(s) + ", ".join(
            "%s %.2f s (%.2f s), %s MiB added (%s MiB)" % (
                "partfam eval" if name == "eval" else PEER_LABELS[name],
                statistics.median(net(m, name, 0) for m in rounds[s]),
                statistics.median(m["start " + name][0] for m in rounds[s]),
                mib(statistics.median(net(m, name, 1) for m in rounds[s])),
                mib(statistics.median(m["start " + name][1] for m in rounds[s])))
            for name in ["eval"] + timed[s])
        for s in sizes if timed[s]) + ".")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"), help="the build folder")
    parser.add_argument("--sizes", default="10000,50000,280000", help="members, comma-separated")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--peers-max-size", type=int, default=50000,
                        help="time the peers on families of at most this many members")
    parser.add_argument("--no-peers", action="store_true", help="time the tool and xmllint only")
    parser.add_argument("--python", help="the interpreter of the pint script (default: this one, else "
                        "/usr/bin/python3, the first that imports pint)")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    tool = os.path.join(args.build, "tools", "partfam")
    generate = os.path.join(args.build, "bench", "bench_generate")
    for program in (tool, generate):
        if not os.access(program, os.X_OK):
            sys.exit("end_to_end: %s is not built (scripts/test.sh builds it)" % program)
    if not shutil.which("xmllint"):
        sys.exit("end_to_end: xmllint is not installed (Debian package libxml2-utils)")

    python = None if args.no_peers else find_python_with_pint(args.python)
    soffice = None if args.no_peers else shutil.which("soffice")
    notes = []
    if not args.no_peers and not python:
        notes.append("The pint script is not timed: no interpreter here imports pint (Debian: python3-pint).")
    if not args.no_peers and not soffice:
        notes.append("The spreadsheet is not timed: soffice is not installed (Debian: libreoffice-calc-nogui).")

    folder = tempfile.mkdtemp(prefix="partfam-end-to-end-")
    try:
        runs, refused, startups = {}, {}, {}
        if python or soffice:
            one = os.path.join(folder, "one-member")
            os.makedirs(one)
            subprocess.run([generate, "--write", one, "--members", "1"], check=True, stdout=subprocess.DEVNULL)
            startups = startup_commands(tool, python, soffice, folder, os.path.join(one, "family.xml"))
            for argv in startups.values():
                run(argv)  # soffice's first start makes its profile
        for size in sizes:
            where = os.path.join(folder, str(size))
            os.makedirs(where)
            subprocess.run([generate, "--write", where, "--members", str(size)], check=True,
                           stdout=subprocess.DEVNULL)
            family = os.path.join(where, "family.xml")
            runs[size] = commands(tool, family, os.path.join(where, "cache"))
            try:
                run(runs[size]["warm"])  # the cold run that fills the cache
            except Refused as refusal:
                refused[size] = str(refusal)
                del runs[size]
                continue
            if not startups:
                continue
            if size > args.peers_max_size:
                notes.append("{:,} members: the peers are not timed (more than --peers-max-size {:,}).".format(
                    size, args.peers_max_size))
                continue
            subprocess.run(runs[size]["eval"] + ["-o", os.path.join(where, "expected.csv")], check=True)
            expected = read_csv(os.path.join(where, "expected.csv"))
            for name, argv in peer_commands(python, soffice, folder, family, where).items():
                why = check_peer(name, argv, expected)
                if why:
                    notes.append("{:,} members: the {} is not timed, its table differs from the tool's: {}.".format(
                        size, PEER_LABELS[name], why))
                else:
                    runs[size][name] = argv
            del expected
        rounds = {size: [] for size in runs}
        for _ in range(args.rounds):
            # A round's start-up runs serve every size of that round.
            started = {name: run(argv) for name, argv in startups.items()}
            for size in runs:
                measured = {name: run(argv) for name, argv in runs[size].items()}
                measured.update(started)
                rounds[size].append(measured)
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
    names, _, per_size = peer_figures(rounds, sizes)
    if names:
        row("fastest peer / `partfam eval --format csv`, time net of start-up", "≥ 4", per_size(fastest))
        row("`partfam eval --format csv` / lightest peer, memory added", "≤ 1", per_size(lightest))
    print()
    print("Medians in seconds and MiB: " + "; ".join(
        "{:,}: xmllint {:.2f} s {:.0f} MiB, eval {:.2f} s {:.0f} MiB, check {:.2f} s, warm {:.2f} s".format(
            s, *[f(rounds[s], name, i) for name, i in (("xmllint", 0), ("xmllint", 1), ("eval", 0), ("eval", 1),
                                                         ("check", 0), ("warm", 0))
                 for f in [lambda r, n, i: statistics.median(x[n][i] for x in r) / (1024.0 if i else 1.0)]])
        for s in sizes))
    for size, why in refused.items():
        print("{:,} members: not timed, the tool refused the family ({})".format(size, why))
    print_peers(rounds, sizes)
    if notes:
        print()
        for note in notes:
            print(note)
    return 0


if __name__ == "__main__":
    sys.exit(main())
