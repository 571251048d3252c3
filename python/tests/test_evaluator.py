import os
import tempfile
import unittest

import partfam
from support import HEXSCREW, TYPED


class Forwarding:
    """A host evaluator in Python: records what it is asked and hands it to the built-in one."""

    def __init__(self):
        self.inner = partfam.DefaultEvaluator()
        self.expressions = []

    def evaluate_expression(self, expression, unit):
        self.expressions.append((expression, unit))
        return self.inner.evaluate_expression(expression, unit)

    def convert_unit(self, value, from_unit, to_unit):
        return self.inner.convert_unit(value, from_unit, to_unit)

    def base_unit(self, unit):
        return self.inner.base_unit(unit)

    def resolve_material_name(self, ref_key):
        return self.inner.resolve_material_name(ref_key)

    def resolve_material_ref_key(self, text):
        return self.inner.resolve_material_ref_key(text)


class Doubling(Forwarding):
    """Answers every expression with twice what the built-in evaluator says."""

    def evaluate_expression(self, expression, unit):
        return 2 * super().evaluate_expression(expression, unit)


class PythonEvaluators(unittest.TestCase):
    def test_a_disk_cache_serves_only_the_evaluator_that_wrote_it(self):
        class PlusThousand(Forwarding):
            def evaluate_expression(self, expression, unit):
                return 1000 + super().evaluate_expression(expression, unit)

        def e_of(evaluator=None):
            table = partfam.Family.open(HEXSCREW, cache_dir=folder, evaluator=evaluator).table
            return table[table.members[0], "e"]

        with tempfile.TemporaryDirectory() as folder:
            built_in = e_of()
            self.assertEqual(os.listdir(folder) != [], True, "the built-in evaluator names itself and keeps a cache")
            named = PlusThousand()
            named.cache_identity = "plus thousand 1"
            self.assertNotAlmostEqual(e_of(named), built_in, places=3)
            self.assertNotAlmostEqual(e_of(PlusThousand()), built_in, places=3)  # no name: no cache read
            files = {name: os.path.getmtime(os.path.join(folder, name)) for name in os.listdir(folder)}
            e_of(PlusThousand())
            self.assertEqual({name: os.path.getmtime(os.path.join(folder, name)) for name in os.listdir(folder)},
                             files, "no name: no cache written")
            named.cache_identity = lambda: "plus thousand 1"
            self.assertNotAlmostEqual(e_of(named), built_in, places=3)
            self.assertAlmostEqual(e_of(), built_in, places=6)
            wrong = PlusThousand()
            wrong.cache_identity = 7
            with self.assertRaises(TypeError):
                e_of(wrong)

    def test_formulas_go_through_the_python_evaluator(self):
        evaluator = Doubling()
        table = partfam.Family.open(HEXSCREW, evaluator=evaluator).table
        member = table.members[0]
        self.assertAlmostEqual(table[member, "e"], 2 * 6.350853, places=3)
        self.assertIn(("5.5mm/cos(30 deg)", "mm"), evaluator.expressions)
        self.assertEqual(table.to_rows()[1]["e"], table[table.members[1], "e"])

    def test_built_in_evaluator_object(self):
        table = partfam.Family.open(HEXSCREW, evaluator=partfam.DefaultEvaluator()).table
        self.assertEqual(table[table.members[0], "e"], 6.350853)
        with self.assertRaises(partfam.Error) as raised:
            partfam.DefaultEvaluator().evaluate_expression("2 +", "mm")
        self.assertLess(raised.exception.code, 0)

    def test_failures_become_eval_errors_with_their_cause(self):
        class Broken(Forwarding):
            def evaluate_expression(self, expression, unit):
                raise RuntimeError("no arithmetic today")

        class WrongType(Forwarding):
            def evaluate_expression(self, expression, unit):
                return "twelve"

        for evaluator, cause in [(Broken(), RuntimeError), (WrongType(), TypeError)]:
            with self.subTest(evaluator=type(evaluator).__name__):
                table = partfam.Family.open(HEXSCREW, evaluator=evaluator).table
                member = table.members[0]
                with self.assertRaises(partfam.EvalError) as raised:
                    table[member, "e"]
                self.assertIsInstance(raised.exception.__cause__, cause)
                self.assertEqual(table[member, "d"], 3.0, "cells without formulas do not need the evaluator")
                with self.assertRaises(partfam.EvalError) as raised:
                    table.to_rows()
                self.assertIsInstance(raised.exception.__cause__, cause)

    def test_an_interrupt_ends_the_read_and_is_raised_as_itself(self):
        class Interrupted(Forwarding):
            def __init__(self, exception):
                super().__init__()
                self.exception, self.calls = exception, 0

            def evaluate_expression(self, expression, unit):
                self.calls += 1
                raise self.exception

        for exception in [KeyboardInterrupt, SystemExit(3)]:
            reads = {
                "a cell": lambda table: table[table.members[0], "e"],
                "the rows": lambda table: table.to_rows(),
                "the rows, failures as None": lambda table: table.to_rows(errors="none"),
                "the failures": lambda table: table.failures(),
            }
            for what, read in reads.items():
                with self.subTest(exception=exception, read=what):
                    evaluator = Interrupted(exception)
                    table = partfam.Family.open(HEXSCREW, evaluator=evaluator).table
                    with self.assertRaises(type(exception) if isinstance(exception, BaseException) else exception):
                        read(table)
                    self.assertEqual(evaluator.calls, 1, "nothing is evaluated after the interrupt")
                    # The next operation is a fresh one: the evaluator is asked again.
                    self.assertEqual(table[table.members[0], "d"], 3.0)

    def test_an_evaluator_that_calls_back_into_its_family(self):
        class Reentrant(Forwarding):
            def evaluate_expression(self, expression, unit):
                return self.family.table[self.family.table.members[0], "d"]

        evaluator = Reentrant()
        family = partfam.Family.open(HEXSCREW, evaluator=evaluator)
        evaluator.family = family
        with self.assertRaises(partfam.EvalError) as raised:
            family.table[family.table.members[0], "e"]
        self.assertIsInstance(raised.exception.__cause__, partfam.BusyError)
        self.assertEqual(family.table.to_rows(errors="none")[0]["e"], None)

    def test_incomplete_evaluator_is_refused(self):
        class Partial:
            def evaluate_expression(self, expression, unit):
                return 1.0

        with self.assertRaises(TypeError) as raised:
            partfam.Family.from_xml(TYPED, evaluator=Partial())
        self.assertIn("convert_unit", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
