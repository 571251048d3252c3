#!/usr/bin/python3
"""How checking a catalog scales: `partfam check --jobs N` and partfam.batch.check on a local Dask
cluster of N worker processes, each against the serial `partfam check` timed beside it.

    /usr/bin/python3 bench/catalog_scaling.py [--build build] [--families 32] [--members 4000]
                                              [--rounds 3] [--max-workers 8] [--plot FILE.png]

Generates the catalog with bench_generate --catalog, then for each N from 1 to --max-workers starts
a cluster of N workers and times, --rounds times and interleaved, the serial check, the check with
--jobs N and the check on the cluster. Speed-ups are medians of the serial run over medians of
the parallel one, so the machine's load weighs on both alike. Prints the table, the load average
before and after, the number of cores, and whether the targets hold (--jobs 8 at least 0.6 x
min(8, cores) the serial speed, 4 Dask workers at least 3x); draws the plot with matplotlib.
Needs Dask (python3-distributed), pandas and matplotlib, and a build with the Python module.
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time


def timed(run):
    start = time.perf_counter()
    result = run()
    return time.perf_counter() - start, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--families", type=int, default=32)
    parser.add_argument("--members", type=int, default=4000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--max-workers", type=int, default=8)
    parser.add_argument("--plot", default=os.path.join(os.path.dirname(__file__), "catalog-scaling.png"))
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    tool = os.path.join(build, "tools", "partfam")
    os.environ["PARTFAM_TOOL"] = tool
    sys.path.insert(0, os.path.join(build, "python", "module"))
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [sys.path[0], os.environ.get("PYTHONPATH")]))
    import dask
    import distributed

    import partfam.batch as batch

    folder = tempfile.mkdtemp(prefix="partfam-catalog-")
    subprocess.run(
        [os.path.join(build, "bench", "bench_generate"), "--catalog", folder, "--families", str(args.families),
         "--members", str(args.members)],
        check=True,
    )
    catalog = os.path.join(folder, "catalog.xml")

    cpu = {}  # jobs -> CPU seconds (user + system) of each run, which the machine's load hardly moves

    def tool_check(jobs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        run = subprocess.run([tool, "check", "--catalog", catalog, "--jobs", str(jobs)], capture_output=True)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        if run.returncode not in (0, 1):
            raise SystemExit(f"partfam check failed: {run.stderr.decode()}")
        used = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
        cpu.setdefault(jobs, []).append(used)
        return run.stdout

    cores = os.cpu_count() or 1
    load_before = os.getloadavg()
    print(f"{args.families} families x {args.members} members, {cores} cores, load average {load_before[0]:.1f}")
    serial_out = tool_check(1)
    rows = []
    for workers in range(1, args.max_workers + 1):
        cluster = distributed.LocalCluster(
            n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None, silence_logs=50
        )
        client = distributed.Client(cluster)
        client.run(lambda: __import__("partfam.batch"))  # the import is not what is timed
        serial, jobs, cluster_times = [], [], []
        for _ in range(args.rounds):
            serial.append(timed(lambda: tool_check(1))[0])
            seconds, out = timed(lambda: tool_check(workers))
            assert out == serial_out, "--jobs changed the output"
            jobs.append(seconds)
            seconds, frame = timed(lambda: batch.check(catalog, client=client))
            assert len(frame) == serial_out.count(b"\n"), "the cluster's findings differ"
            cluster_times.append(seconds)
        client.close()
        cluster.close()
        base = statistics.median(serial)
        rows.append((workers, base, statistics.median(jobs), statistics.median(cluster_times)))
        print(
            f"N={workers}: serial {base:6.2f} s, --jobs {rows[-1][2]:6.2f} s ({base / rows[-1][2]:4.2f}x), "
            f"Dask {rows[-1][3]:6.2f} s ({base / rows[-1][3]:4.2f}x); CPU time of --jobs "
            f"{statistics.median(cpu[workers]) / statistics.median(cpu[1]):4.2f}x the serial check's",
            flush=True,
        )
    load_after = os.getloadavg()
    print(f"load average after: {load_after[0]:.1f} (1 min), {load_after[1]:.1f} (5 min)")

    by = {workers: (base / jobs, base / on_cluster) for workers, base, jobs, on_cluster in rows}
    if 8 in by:
        target = 0.6 * min(8, cores)
        print(f"--jobs 8: {by[8][0]:.2f}x, target {target:.2f}x: {'met' if by[8][0] >= target else 'NOT met'}")
    if 4 in by:
        print(f"Dask, 4 workers: {by[4][1]:.2f}x, target 3x: {'met' if by[4][1] >= 3 else 'NOT met'}")

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plot

    figure, axes = plot.subplots(figsize=(6, 4), dpi=100)
    counts = [r[0] for r in rows]
    axes.plot(counts, [min(n, cores) for n in counts], ":", color="grey", label="ideal")
    axes.plot(counts, [by[n][0] for n in counts], "o-", label="partfam check --jobs N (threads)")
    axes.plot(counts, [by[n][1] for n in counts], "s-", label="partfam.batch.check, Dask, N workers")
    axes.set_xlabel("threads / worker processes")
    axes.set_ylabel("speed-up over the serial check")
    axes.set_title(
        f"check of {args.families} families x {args.members} members\n"
        f"{cores} cores, load average {load_before[0]:.0f} before, {load_after[0]:.0f} after",
        fontsize=10,
    )
    axes.grid(alpha=0.3)
    axes.legend(fontsize=8)
    figure.tight_layout()
    figure.savefig(args.plot)
    print(f"plot: {args.plot}")
    subprocess.run(["rm", "-rf", folder])


if __name__ == "__main__":
    main()
