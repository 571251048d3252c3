"""Many families at once: evaluated into one pandas DataFrame, or checked into a DataFrame of findings.

Each family is one task. Without a Dask client the tasks run on a local pool of processes; with a
``dask.distributed.Client`` they run on its workers, which read the files from a file system they
share with the caller (or get the files' bytes with ``ship=True``). Whatever runs them, the results
are those of the serial run, in the order of the families. A family that fails, or whose worker
dies, is a row with its error, never a missing row.

``check`` runs the ``partfam`` tool's check on each family, so that its findings are the tool's: the
tool is found through ``PARTFAM_TOOL``, beside the package (build tree or installation), or on
``PATH``.
"""

import json
import os
import shutil
import subprocess
import tempfile

__all__ = ["evaluate", "check", "families"]

FINDING_COLUMNS = ["family", "member", "column", "severity", "code", "message"]


# --- Which families ------------------------------------------------------------------------------


def families(catalog, all=False):
    """The family files a catalog lists, as the tool's ``--catalog`` selects them.

    Each is ``(path, error)``: the path of the file beside the catalog, or, for an entry whose
    names would leave the catalog's folder, a name for it and the error. Hidden families only
    with ``all=True``.
    """
    from . import Toc

    catalog = os.fspath(catalog)
    toc = Toc.open(catalog)
    folder = catalog[: catalog.rfind("/") + 1]
    selected = []
    for name, path, error, hidden in toc.family_files(folder):
        if hidden and not all:
            continue
        if path is None:
            where = f"{catalog}: family '{name}'"
            selected.append((where, f"{where}: {error}"))
        else:
            selected.append((path, None))
    return selected


def _selected(paths, all):
    """(path, error) for each family: a catalog file, or a list of family files."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        return families(os.fsdecode(paths), all=all)
    return [(os.fspath(p), None) for p in paths]


# --- Work on one family (runs on a worker) -------------------------------------------------------


class _Local:
    """The family's files on this machine: as given, or the shipped bytes in a folder of its own."""

    def __init__(self, path, shipped, strings):
        self.path, self.shipped, self.strings = path, shipped, list(strings or [])
        self._folder = None

    def __enter__(self):
        if self.shipped is None:
            self.family_file, self.string_files = self.path, self.strings
            return self
        self._folder = tempfile.TemporaryDirectory(prefix="partfam-")
        data, string_data = self.shipped

        def put(index, name, content):
            folder = os.path.join(self._folder.name, str(index))
            os.makedirs(folder)
            target = os.path.join(folder, os.path.basename(name) or "family.xml")
            with open(target, "wb") as f:
                f.write(content)
            return target

        self.family_file = put(0, self.path, data)
        self.string_files = [put(i + 1, name, content) for i, (name, content) in enumerate(zip(self.strings, string_data))]
        return self

    def __exit__(self, *exc):
        if self._folder is not None:
            self._folder.cleanup()

    def named(self, text):
        """A message about the local copies, naming the files as the caller gave them."""
        if self.shipped is not None:
            text = text.replace(self.family_file, self.path)
            for copy, name in zip(self.string_files, self.strings):
                text = text.replace(copy, name)
        return text


def _result_name(result):
    """The tool's name of a result: FAILED is EvalFailed."""
    return "Eval" + "".join(part.capitalize() for part in result.name.split("_"))


def _evaluate_family(path, columns, strings, shipped=None):
    """{"members": [...], "rows": [{column: value}], "failures": {member: text}} or {"error": text}."""
    from . import Error, Family

    with _Local(path, shipped, strings) as local:
        try:
            family = Family.open(local.family_file, strings=local.string_files)
            table = family.table
            asked = list(columns) if columns is not None else [c.id for c in table.columns]
            rows = table.to_rows(columns=asked, errors="none")
            wanted = {c.lower() for c in asked}
            failures = {}
            for member, column, result, _ in table.failures():  # a value without units is none
                if column.lower() in wanted:
                    failures.setdefault(member, []).append(f"{column}: {_result_name(result)}")
            return {
                "columns": asked,
                "members": list(table.members),
                "rows": rows,
                "failures": {m: "; ".join(f) for m, f in failures.items()},
            }
        except Error as error:
            return {"error": local.named(str(error))}
        except Exception as error:  # a failure of this family, not of the batch
            return {"error": local.named(f"{type(error).__name__}: {error}")}


def _tool():
    named = os.environ.get("PARTFAM_TOOL")
    if named:
        return named
    package = os.path.dirname(os.path.abspath(__file__))
    for candidate in (
        os.path.join(package, "..", "..", "..", "tools", "partfam"),  # the build tree
        os.path.join(package, "..", "..", "..", "..", "bin", "partfam"),  # an installation
    ):
        if os.access(candidate, os.X_OK) and os.path.isfile(candidate):
            return os.path.normpath(candidate)
    return shutil.which("partfam")


def _message(problem):
    """The finding's text, without the file's name (which is its own column)."""
    if problem.get("message"):
        return problem["message"]
    what, reason = problem.get("what", ""), problem.get("reason")
    if "result" in problem:
        return f"{problem['result']} ({what})" + (f": {reason}" if reason else "")
    if what == "refused value":
        if reason:
            return f"value \"{problem.get('value', '')}\" refused: {reason}"
        return f"value \"{problem.get('value', '')}\" does not suit the column's type or range"
    if what == "broken tie":
        source = ("constant " if problem.get("fromConstant") else "column ") + str(problem.get("source", ""))
        if problem.get("missing") == "column":
            return f"broken tie: {source}: no such column"
        return (
            f"broken tie: {source} -> template {problem.get('template', '')} parameter "
            f"{problem.get('parameter', '')}: no such {problem.get('missing', '')}"
        )
    if "why" in problem:
        return f"{what} ({problem['why']})"
    rest = {k: v for k, v in problem.items() if k not in ("member", "column", "what", "severity")}
    return f"{what} {json.dumps(rest, sort_keys=True)}" if rest else what


def _finding(problem):
    code = problem.get("code") or problem.get("result") or problem.get("what")
    severity = problem.get("severity") or ("warning" if code == "EvalUnitless" else "error")
    return {
        "member": problem.get("member"),
        "column": problem.get("column"),
        "severity": severity,
        "code": code,
        "message": _message(problem),
    }


def _failure(code, message):
    return {"member": None, "column": None, "severity": "error", "code": code, "message": message}


def _check_family(path, strings, shipped=None):
    """The tool's findings for one family, as finding dicts (without the family)."""
    tool = _tool()
    if not tool:
        return [_failure("no-tool", "the partfam tool is not found: set PARTFAM_TOOL or put it on PATH")]
    with _Local(path, shipped, strings) as local:
        command = [tool, "check", "--format", "json"]
        for name in local.string_files:
            command += ["--strings", name]
        command += ["--", local.family_file]
        # Each family is a fresh process whose first touch of every page of the family's memory
        # costs a page fault: with transparent huge pages (glibc 2.35 and later; older ones ignore
        # the setting) that is a quarter of the work of a 4,000-member family less.
        env = dict(os.environ)
        env.setdefault("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1")
        try:
            run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, env=env)
        except OSError as error:
            return [_failure("no-tool", f"{tool}: {error}")]
        try:
            document = json.loads(run.stdout.decode("utf-8", "replace"))
            (file,) = document["files"]
        except (ValueError, KeyError, TypeError):
            message = run.stderr.decode("utf-8", "replace").strip() or f"the tool exited with status {run.returncode}"
            return [_failure("failed", local.named(message))]
        if "error" in file:
            return [_failure("unusable", local.named(file["error"]))]
        return [_finding(problem) for problem in file.get("problems", [])]


# --- Running the tasks ---------------------------------------------------------------------------


def _read_shipped(path, strings):
    with open(path, "rb") as f:
        data = f.read()
    string_data = []
    for name in strings or []:
        with open(name, "rb") as f:
            string_data.append(f.read())
    return data, string_data


def _prepare(task, ship):
    """The task with the shipped bytes when asked, or an error when they cannot be read."""
    if not ship:
        return task, None
    try:
        return task + (_read_shipped(task[0], task[-1]),), None
    except OSError as error:
        return None, f"{task[0]}: cannot read the file to ship it ({error.strerror or error})"


class _Feeder:
    """Hands out the tasks to submit, keeping at most `window` in flight, so that shipped bytes are
    read as their turn comes and not all held at once."""

    def __init__(self, tasks, ship, results, died):
        self.queue, self.ship, self.results, self.died = iter(enumerate(tasks)), ship, results, died

    def next(self):
        for i, task in self.queue:
            task, error = _prepare(task, self.ship)
            if error is None:
                return i, task
            self.results[i] = self.died(i, error, "unusable")
        return None


def _on_cluster(client, function, tasks, ship, results, died):
    from distributed import as_completed

    window = max(2 * sum(client.nthreads().values()), 4) if ship else len(tasks)
    feeder, index, done = _Feeder(tasks, ship, results, died), {}, as_completed()

    def submit():
        item = feeder.next()
        if item is not None:
            future = client.submit(function, *item[1], pure=False)
            index[future.key] = item[0]
            done.add(future)

    for _ in range(window):
        submit()
    for future in done:
        i = index.pop(future.key)
        try:
            results[i] = future.result()
        except Exception as error:  # KilledWorker, a lost connection, ...
            results[i] = died(i, f"the task failed on the cluster: {type(error).__name__}: {error}", "worker")
        future.release()
        submit()


def _on_pool(jobs, function, tasks, ship, results, died):
    import concurrent.futures
    import multiprocessing
    from concurrent.futures.process import BrokenProcessPool

    # A fresh interpreter per worker: forking a process that runs threads is unsafe.
    context = multiprocessing.get_context("forkserver")
    window = 2 * jobs if ship else len(tasks)
    feeder, lost = _Feeder(tasks, ship, results, died), []
    with concurrent.futures.ProcessPoolExecutor(min(jobs, len(tasks)), mp_context=context) as pool:
        running = {}

        def submit():
            item = feeder.next()
            if item is not None:
                running[pool.submit(function, *item[1])] = item

        for _ in range(window):
            submit()
        while running:
            finished, _ = concurrent.futures.wait(running, return_when=concurrent.futures.FIRST_COMPLETED)
            for future in finished:
                i, task = running.pop(future)
                try:
                    results[i] = future.result()
                except BrokenProcessPool:
                    lost.append((i, task))
                except Exception as error:
                    results[i] = died(i, f"{type(error).__name__}: {error}", "failed")
                if not lost:
                    submit()
    # A worker that died took every task it and the others had in hand: each of those runs again
    # alone, so that only the family that kills its worker is reported as such; then the rest.
    rest = []
    while True:
        item = feeder.next()
        if item is None:
            break
        rest.append(item)
    for i, task in lost:
        with concurrent.futures.ProcessPoolExecutor(1, mp_context=context) as pool:
            try:
                results[i] = pool.submit(function, *task).result()
            except BrokenProcessPool:
                results[i] = died(i, "the worker process died", "worker")
            except Exception as error:
                results[i] = died(i, f"{type(error).__name__}: {error}", "failed")
    if rest:
        remaining = [None] * len(rest)
        _on_pool(jobs, function, [task for _, task in rest], False, remaining, lambda j, text, code: died(rest[j][0], text, code))
        for (i, _), result in zip(rest, remaining):
            results[i] = result


def _run(function, tasks, client, jobs, ship, died):
    """function(*task[, shipped]) for every task, in order; died(index, text, code) stands in for a
    result lost with its worker or never computed."""
    results = [None] * len(tasks)
    if client is not None:
        _on_cluster(client, function, tasks, ship, results, died)
        return results
    jobs = jobs or os.cpu_count() or 1
    if jobs > 1 and len(tasks) > 1:
        _on_pool(jobs, function, tasks, ship, results, died)
        return results
    feeder = _Feeder(tasks, ship, results, died)
    for i, task in iter(feeder.next, None):
        results[i] = function(*task)
    return results


# --- The API -------------------------------------------------------------------------------------


def evaluate(paths, columns=None, strings=None, client=None, jobs=None, ship=False, all=False):
    """Every member of every family, evaluated: one DataFrame row per member.

    Columns: ``family`` (the path as given, or as the catalog resolves it), ``RowId``, the asked
    columns (all of each family's columns by default) with values typed as ``Table.to_rows`` types
    them (``None`` for a cell that fails), and ``error``: ``None``, or the cells of the member that
    fail ("Bad: EvalFailed"), or for a family that could not be read (one row, ``RowId`` None) why.
    ``paths`` is a list of family files or a catalog file; ``strings`` are string documents every
    family is opened with.
    """
    import pandas

    selected = _selected(paths, all)
    strings = [os.fspath(s) for s in strings or []]
    cols = list(columns) if columns is not None else None

    def died(i, text, code):
        return {"error": text}

    tasks = [(path, cols, strings) for path, error in selected if error is None]
    results = iter(_run(_evaluate_family, tasks, client, jobs, ship, died))
    records, names = [], []
    for path, error in selected:
        result = {"error": error} if error is not None else next(results)
        if "error" in result:
            records.append({"family": path, "RowId": None, "error": result["error"]})
            continue
        for column in result["columns"]:
            if column not in names:
                names.append(column)
        failures = result["failures"]
        for member, row in zip(result["members"], result["rows"]):
            record = {"family": path, "RowId": member}
            record.update(row)
            record["error"] = failures.get(member)
            records.append(record)
    ordered = ["family", "RowId"] + [n for n in names if n not in ("family", "RowId", "error")] + ["error"]
    # Objects as the module gives them: pandas would turn ints with gaps into floats.
    frame = pandas.DataFrame(records, columns=ordered, dtype=object)
    return frame.where(frame.notna(), None)


def check(paths, strings=None, client=None, jobs=None, ship=False, all=False):
    """The findings of the tool's check of every family: one DataFrame row per finding.

    Columns ``family``, ``member``, ``column``, ``severity``, ``code`` and ``message``; a clean family
    has no rows. A family that cannot be read (code ``unusable``), that fails (``failed``) or whose
    worker died (``worker``) is one row saying so.
    """
    import pandas

    selected = _selected(paths, all)
    strings = [os.fspath(s) for s in strings or []]

    def died(i, text, code):
        return [_failure(code, text)]

    tasks = [(path, strings) for path, error in selected if error is None]
    results = iter(_run(_check_family, tasks, client, jobs, ship, died))
    records = []
    for path, error in selected:
        findings = [_failure("unusable", error)] if error is not None else next(results)
        records.extend(dict(finding, family=path) for finding in findings)
    return pandas.DataFrame.from_records(records, columns=FINDING_COLUMNS)
