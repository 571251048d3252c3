"""partfam.batch: the same findings and values as the serial tool, on a local pool and on a Dask
cluster, and a row for every family that fails or whose worker dies."""
import csv
import json
import os
import shutil
import subprocess
import tempfile
import unittest

try:
    import pandas  # noqa: F401

    import partfam
    import partfam.batch as batch
except ImportError as missing:  # pragma: no cover - depends on the machine
    batch, MISSING = None, f"needs the partfam module and pandas ({missing})"
else:
    MISSING = None if batch._tool() else "needs the partfam tool (PARTFAM_TOOL)"

try:
    import dask  # noqa: F401
    import distributed
except ImportError as missing:  # pragma: no cover
    distributed, NO_DASK = None, f"needs Dask's distributed scheduler (python3-distributed): {missing}"
else:
    NO_DASK = None


def family_text(n, members):
    rows = "".join(
        f'<Row RowId="m{r}"><Cell ColumnId="d">{r % 7 + 1}</Cell><Cell ColumnId="n">{r}</Cell>'
        + (f'<Cell ColumnId="Note">note {r}</Cell>' if r % 3 == 0 else "")
        + "</Row>"
        for r in range(members)
    )
    bad = "{Missing}+1" if n % 3 == 0 else "{d}+1"
    return (
        f'<Family DisplayName="F{n}"><FamilyTable><Columns>'
        '<Column ColumnId="d" ValueType="double" UnitType="mm" KeyWeight="1"/>'
        '<Column ColumnId="n" ValueType="integer"/>'
        '<Column ColumnId="Flat" ValueType="boolean" ColumnwideValue="TRUE"/>'
        '<Column ColumnId="OD" ValueType="double" UnitType="mm" ColumnwideValue="{d}*2"/>'
        '<Column ColumnId="Note" ValueType="string"/>'
        f'<Column ColumnId="Bad" ValueType="double" UnitType="mm" ColumnwideValue="{bad}"/>'
        f"</Columns><Rows>{rows}</Rows></FamilyTable></Family>"
    )


def write_catalog(folder, count=8, unreadable=5):
    """count families in two folders, one of them not XML, and a hidden draft."""
    entries, references = [], []
    for n in range(count):
        name, sub = f"f{n:02d}", "AB"[n % 2]
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
        with open(os.path.join(folder, sub, name + ".xml"), "w") as f:
            f.write("<Family><FamilyTable>" if n == unreadable else family_text(n, 30 + 10 * n))
        entries.append(f'<Family InternalName="{name}" FolderName="{sub}"/>')
        references.append(f'<FamilyReference InternalName="{name}"/>')
    with open(os.path.join(folder, "draft.xml"), "w") as f:
        f.write(family_text(3, 5))
    catalog = os.path.join(folder, "catalog.xml")
    with open(catalog, "w") as f:
        f.write(
            "<TableOfContents><Families>" + "".join(entries) + '<Family InternalName="draft"/></Families>'
            '<Categories><Category InternalName="all">' + "".join(references) + "</Category>"
            '<Category InternalName="drafts" Hidden="true"><FamilyReference InternalName="draft"/></Category>'
            "</Categories></TableOfContents>"
        )
    return catalog


def tool(*args):
    return subprocess.run([batch._tool(), *args], capture_output=True, text=True)


def typed(text, data_type):
    """A cell of the tool's CSV as the module types it."""
    if text.startswith("#Eval"):
        return None
    if data_type == partfam.DataType.REAL:
        return float(text) if text else None
    if data_type == partfam.DataType.INTEGER:
        return int(text) if text else None
    if data_type == partfam.DataType.BOOLEAN:
        return {"true": True, "false": False}.get(text.lower(), text)
    return text


def records(frame):
    return [tuple(row) for row in frame.itertuples(index=False)]


class Fixture:
    """A catalog, and what the serial tool says about its families."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="partfam-batch-")
        cls.catalog = write_catalog(cls.folder)
        # The serial tool's findings and values, file by file.
        run = tool("check", "--catalog", cls.catalog, "--format", "json")
        assert run.returncode == 2, run.stderr
        cls.tool_files = json.loads(run.stdout)["files"]
        out = os.path.join(cls.folder, "csv")
        run = tool("eval", "--catalog", cls.catalog, "--format", "csv", "--out-dir", out)
        assert run.returncode == 2, run.stderr
        cls.tool_tables = {}
        for entry in cls.tool_files:
            name = os.path.basename(entry["file"])[: -len(".xml")]
            if "error" not in entry:
                with open(os.path.join(out, name + ".csv"), newline="", encoding="utf-8") as f:
                    cls.tool_tables[entry["file"]] = list(csv.reader(f))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def assert_serial_findings(self, found):
        expected = []
        for entry in self.tool_files:
            if "error" in entry:
                expected.append((entry["file"], None, None, "error", "unusable", entry["error"]))
            for problem in entry.get("problems", []):
                finding = batch._finding(problem)
                expected.append((entry["file"], *finding.values()))
        self.assertEqual(list(found.columns), batch.FINDING_COLUMNS)
        self.assertEqual(records(found), expected)
        # What the tool says in its own words.
        codes = {(f, m, c, code) for f, m, c, _, code, _ in expected}
        a3 = os.path.join(self.folder, "B", "f03.xml")
        self.assertIn((a3, None, "Bad", "EvalInvalidReference"), codes)
        self.assertIn((a3, "m0", "Bad", "EvalFailed"), codes)

    def assert_serial_values(self, frame):
        self.assertEqual(list(frame.columns[:2]), ["family", "RowId"])
        families = list(dict.fromkeys(frame["family"]))
        self.assertEqual(families, [entry["file"] for entry in self.tool_files])
        for entry in self.tool_files:
            rows = frame[frame["family"] == entry["file"]]
            if "error" in entry:
                self.assertEqual(len(rows), 1)
                self.assertIn("not an XML document", rows.iloc[0]["error"])
                continue
            header, *lines = self.tool_tables[entry["file"]]
            types = {c.id: c.data_type for c in partfam.Family.open(entry["file"]).table.columns}
            expected = [
                (line[0], *(typed(cell, types[column]) for column, cell in zip(header[1:], line[1:])))
                for line in lines
            ]
            got = [tuple(r) for r in rows[["RowId", *header[1:]]].itertuples(index=False)]
            self.assertEqual(got, expected)
            failing = rows[rows["error"].notna()]
            bad_fails = entry["file"].endswith(("f00.xml", "f03.xml", "f06.xml"))
            self.assertEqual(len(failing), len(rows) if bad_fails else 0)
            if bad_fails:
                self.assertEqual(failing.iloc[0]["error"], "Bad: EvalFailed")
        self.assertIsInstance(frame.iloc[0]["n"], int)
        self.assertIs(frame.iloc[0]["Flat"], True)



@unittest.skipIf(MISSING, MISSING)
class LocalPool(Fixture, unittest.TestCase):
    def test_the_serial_tools_results(self):
        for jobs in (1, 3):
            with self.subTest(jobs=jobs):
                self.assert_serial_findings(batch.check(self.catalog, jobs=jobs))
                self.assert_serial_values(batch.evaluate(self.catalog, jobs=jobs))
        # Asked columns, in the asked order; a family without one of them is its own row.
        paths = [os.path.join(self.folder, "A", "f00.xml"), os.path.join(self.folder, "B", "f01.xml")]
        frame = batch.evaluate(paths, columns=["OD", "d"], jobs=2)
        self.assertEqual(list(frame.columns), ["family", "RowId", "OD", "d", "error"])
        self.assertEqual(frame.iloc[0]["OD"], 2.0)
        missing = batch.evaluate(paths[:1], columns=["nothere"], jobs=1)
        self.assertEqual(len(missing), 1)
        self.assertIn("nothere", missing.iloc[0]["error"])
        # The hidden draft only when asked for.
        self.assertNotIn(os.path.join(self.folder, "draft.xml"), set(batch.check(self.catalog)["family"]))
        drafts = batch.check(self.catalog, all=True)
        self.assertIn(os.path.join(self.folder, "draft.xml"), set(drafts["family"]))

    def test_a_worker_that_dies_is_a_row_of_its_own(self):
        # More families than the pool takes at once with shipped bytes: those not yet started when
        # the pool broke still run.
        names = ["A/f00.xml", "B/f01.xml", "A/f02.xml", "B/f03.xml", "A/f04.xml", "B/f07.xml", "A/f06.xml"]
        paths = [os.path.join(self.folder, name) for name in names]
        died = lambda i, text, code: {"error": text, "code": code}  # noqa: E731
        for ship in (False, True):
            with self.subTest(ship=ship):
                results = batch._run(os_exit_on_f02, [(p, []) for p in paths], None, 2, ship, died)
                done = "shipped" if ship else "read"
                self.assertEqual(results, [done, done, {"error": "the worker process died", "code": "worker"}] + [done] * 4)


def os_exit_on_f02(path, strings, shipped=None):
    if path.endswith("f02.xml"):
        os._exit(3)
    return "read" if shipped is None else "shipped"


@unittest.skipIf(MISSING or NO_DASK, MISSING or NO_DASK)
class DaskCluster(Fixture, unittest.TestCase):
    """The same on a local cluster of two worker processes, with paths and with shipped bytes."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # One death is enough to give up on a task: the test of a dying worker stays short.
        cls.config = dask.config.set({"distributed.scheduler.allowed-failures": 0})
        cls.config.__enter__()
        cls.cluster = distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None, silence_logs=50
        )
        cls.client = distributed.Client(cls.cluster)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()
        cls.config.__exit__(None, None, None)
        super().tearDownClass()

    def test_the_serial_tools_results(self):
        for ship in (False, True):
            with self.subTest(ship=ship):
                self.assert_serial_findings(batch.check(self.catalog, client=self.client, ship=ship))
                self.assert_serial_values(batch.evaluate(self.catalog, client=self.client, ship=ship))

    def test_a_worker_that_dies_is_a_row_of_its_own(self):
        paths = [os.path.join(self.folder, "A", name) for name in ("f00.xml", "f02.xml")]
        died = lambda i, text, code: {"error": text, "code": code}  # noqa: E731
        results = batch._run(os_exit_on_f02, [(p, []) for p in paths], self.client, None, False, died)
        self.assertEqual(results[0], "read")
        self.assertEqual(results[1]["code"], "worker")
        self.assertIn("KilledWorker", results[1]["error"])


if __name__ == "__main__":
    unittest.main()
