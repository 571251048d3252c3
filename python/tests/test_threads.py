import threading
import time
import unittest
import warnings

import partfam
from support import HEXSCREW, HEXSCREW_STRINGS, column, family_xml
from test_evaluator import Forwarding


def read_all(table):
    return [[table[m, c.id] for c in table.columns] for m in table.members]


def run_together(*jobs):
    """Runs the jobs on threads started together; returns their results, or fails on a hang."""
    results, errors = [None] * len(jobs), []
    start = threading.Barrier(len(jobs))

    def run(i, job):
        try:
            start.wait()
            results[i] = job()
        except BaseException as error:  # reported on the main thread
            errors.append(error)

    threads = [threading.Thread(target=run, args=(i, job)) for i, job in enumerate(jobs)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(120)
        if thread.is_alive():
            raise AssertionError("threads did not finish: a deadlock")
    if errors:
        raise errors[0]
    return results


class Threads(unittest.TestCase):
    def setUp(self):
        self.expected = read_all(partfam.Family.open(HEXSCREW, strings=HEXSCREW_STRINGS).table)

    def test_two_families_read_at_once(self):
        def job():
            family = partfam.Family.open(HEXSCREW, strings=HEXSCREW_STRINGS)
            rows = family.table.to_rows()
            return read_all(family.table), [list(row.values()) for row in rows]

        for cells, rows in run_together(job, job):
            self.assertEqual(cells, self.expected)
            self.assertEqual(rows, self.expected)

    def test_one_family_from_two_threads(self):
        # Python evaluators need the interpreter lock while the family is held: one thread reads
        # the whole table with the lock released while another reads cell by cell.
        for evaluator in [None, Forwarding()]:
            with self.subTest(evaluator=type(evaluator).__name__):
                table = partfam.Family.open(HEXSCREW, strings=HEXSCREW_STRINGS, evaluator=evaluator).table
                cells, rows = run_together(lambda: read_all(table),
                                           lambda: [list(r.values()) for r in table.to_rows()])
                self.assertEqual(cells, self.expected)
                self.assertEqual(rows, self.expected)

    def test_python_code_run_inside_a_read_lets_go_of_the_interpreter(self):
        # A read that warns runs Python code in the middle of the read; code that sleeps there lets
        # the other thread in, which must wait for the read, and code that reads the same family
        # again gets BusyError.
        table = partfam.Family.from_xml(family_xml(
            [column("d", "double", "mm"), column("A", "double", "mm", "{d}*{d}")],
            {f"r{i}": {"d": str(i)} for i in range(40)})).table
        expected = [[float(i), float(i * i)] for i in range(40)]
        reentered = []

        def show(message, *rest):
            time.sleep(0.0005)
            try:
                table["r1", "d"]
            except partfam.BusyError:
                reentered.append(True)

        with warnings.catch_warnings():
            warnings.simplefilter("always", partfam.UnitlessWarning)
            warnings.showwarning = show
            cells, again = run_together(lambda: read_all(table), lambda: read_all(table))
        self.assertEqual(cells, expected)
        self.assertEqual(again, expected)
        self.assertEqual(len(reentered), 80)


if __name__ == "__main__":
    unittest.main()
