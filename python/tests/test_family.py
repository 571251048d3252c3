import gc
import os
import shutil
import tempfile
import unittest
import warnings

import partfam
from support import CATALOG, HEXSCREW, HEXSCREW_STRINGS, TYPED, column, family_xml

# The bundled family's first member, as the library evaluates it.
FIRST = {
    "d": 3.0,
    "k": 2.0,
    "s": 5.5,
    "e": 6.350853,
    "l": 10.0,
    "designation": "ISO 4017 M3x10",
    "STATUS": "Active",
    "MEMBER_REVISION": "89bbdb58-9352-4682-abdb-e6a57f2ee440",
}


class ExampleFamily(unittest.TestCase):
    def setUp(self):
        self.family = partfam.Family.open(HEXSCREW, strings=HEXSCREW_STRINGS)
        self.table = self.family.table

    def test_header_columns_and_members(self):
        self.assertEqual(self.family.display_name, "Hexagon head screw ISO 4017")
        self.assertEqual(self.family.languages, ["en-US", "de-DE"])
        self.assertEqual(len(self.table), 16)
        self.assertEqual(len(self.table.members), 16)
        columns = {c.id: c for c in self.table.columns}
        self.assertEqual(list(columns), list(FIRST))
        e = columns["e"]
        self.assertEqual((e.title, e.data_type, e.unit, e.formula), ("Width across corners", partfam.DataType.REAL,
                                                                     "mm", "{s}/cos(30 deg)"))
        self.assertLessEqual({"key", "geometry"}, columns["d"].flags)  # d feeds a template parameter
        self.assertEqual(columns["STATUS"].flags, {"hidden", "status"})
        self.assertIn("localized", columns["designation"].flags)
        self.assertEqual(self.table.column("E"), e, "column IDs ignore letter case")

    def test_every_value_has_its_column_type(self):
        types = {partfam.DataType.REAL: float, partfam.DataType.STRING: str}
        for member in self.table.members:
            for col in self.table.columns:
                self.assertIs(type(self.table[member, col.id]), types[col.data_type], (member, col.id))
        first = self.table.members[0]
        self.assertEqual({c: self.table[first, c] for c in FIRST}, FIRST)
        self.assertEqual(self.table.to_rows()[0], FIRST)
        self.assertEqual(self.table.failures(), [])

    def test_setting_a_value_changes_its_dependents(self):
        member = self.table.members[0]
        self.table[member, "s"] = 10.0
        self.assertAlmostEqual(self.table[member, "e"], 11.547005, places=5)
        self.table[member, "d"] = 8
        self.assertEqual(self.table[member, "designation"], "ISO 4017 M8x10")
        self.table.set_value(member, "l", "25")  # text goes in as written
        self.assertEqual(self.table[member, "l"], 25.0)
        self.assertEqual(self.table[self.table.members[1], "e"], 6.350853, "other members keep their values")

    def test_values_in_another_language(self):
        member = self.table.members[0]
        self.assertEqual(self.family.language, "en-US")
        self.assertEqual(self.table.value(member, "designation", language="de-DE"), "ISO 4017 M3x10")

    def test_save_and_reopen(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        member = self.table.members[3]
        self.table[member, "s"] = 7.25
        self.family.display_name = "Renamed"
        target = os.path.join(folder, "saved.xml")
        strings = os.path.join(folder, "saved.en-US.xml")
        self.family.save(target, strings={"en-US": strings})
        self.family.save(target)  # twice: saving must not change the family in memory
        again = partfam.Family.open(target, strings=[strings])
        self.assertEqual(again.table[member, "s"], 7.25)
        self.assertAlmostEqual(again.table[member, "e"], 7.25 / 0.8660254, places=5)
        self.assertEqual(again.display_name, "Renamed")
        self.assertEqual(again.table.to_rows()[0], self.table.to_rows()[0])
        with self.assertRaises(partfam.NotFoundError):
            self.family.save(target, strings={"fr-FR": strings})
        with self.assertRaises(partfam.FileError):
            self.family.save(os.path.join(folder, "no", "such", "folder.xml"))

    def test_column_keeps_its_family_alive(self):
        column = partfam.Family.open(HEXSCREW).table.column("e")
        table = partfam.Family.open(HEXSCREW).table
        gc.collect()
        self.assertEqual(column.formula, "{s}/cos(30 deg)")
        self.assertEqual(table[table.members[0], "d"], 3.0)

    @unittest.skipUnless(__import__("importlib").util.find_spec("pandas"), "pandas is not installed")
    def test_dataframe(self):
        frame = self.table.to_dataframe(columns=["d", "e"])
        self.assertEqual(list(frame.columns), ["d", "e"])
        self.assertEqual(list(frame.index), self.table.members)
        self.assertEqual(frame.loc[self.table.members[0], "e"], 6.350853)


class KeptFiles(unittest.TestCase):
    """A save writes the files as they were read, with only the edits written anew."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        self.path = os.path.join(self.folder, "f.xml")
        self.strings = os.path.join(self.folder, "f.en-US.xml")
        shutil.copy(HEXSCREW, self.path)
        with open(HEXSCREW_STRINGS[0], "rb") as source:
            text = source.read()
        # A comment inside a title, as a person editing the file might leave one.
        self.titled = text.replace(b"<Title>Thread size</Title>", b"<Title>Thread <!-- r -->size</Title>", 1)
        self.assertNotEqual(self.titled, text)
        with open(self.strings, "wb") as target:
            target.write(self.titled)

    def read(self, path):
        with open(path, "rb") as source:
            return source.read()

    def test_saves_keep_untouched_text_and_layout(self):
        before = self.read(self.path)
        family = partfam.Family.open(self.path, strings=[self.strings])
        table = family.table
        for i in range(10):
            table[table.members[1 + i % 3], "s"] = 7.0 + i
            family.save(self.path, strings={"en-US": self.strings})
        self.assertEqual(self.read(self.strings), self.titled, "the string document keeps its title's comment")
        after = self.read(self.path)
        changed = [line for line in after.splitlines() if line not in before.splitlines()]
        self.assertEqual(len(after.splitlines()), len(before.splitlines()))
        self.assertTrue(all(b'ColumnId="s"' in line or b"MEMBER_REVISION" in line for line in changed), changed)
        again = partfam.Family.open(self.path, strings=[self.strings])
        self.assertEqual(again.table[again.table.members[1], "s"], 16.0)

    def test_a_file_changed_since_it_was_read_is_refused(self):
        family = partfam.Family.open(self.path)
        family.table[family.table.members[0], "s"] = 9.0
        with open(self.path, "ab") as target:
            target.write(b"<!-- another writer -->\n")
        changed = self.read(self.path)
        with self.assertRaises(partfam.FileError):
            family.save(self.path)
        self.assertEqual(self.read(self.path), changed, "nothing written")
        other = os.path.join(self.folder, "other.xml")
        family.save(other)  # elsewhere the save goes ahead, indented as the library writes
        self.assertEqual(partfam.Family.open(other).table[family.table.members[0], "s"], 9.0)


class TypedValues(unittest.TestCase):
    def setUp(self):
        self.table = partfam.Family.from_xml(TYPED).table

    def test_values_of_each_type(self):
        cases = [
            ("r1", "n", 42),
            ("r1", "b", True),
            ("r1", "x", 2.5),
            ("r1", "s", "hello"),
            ("r1", "twice", 5.0),
            ("r1", "inches", 2.5 / 25.4),
            ("r1", "blank", None),
            ("r2", "s", "ünïcødé 𝄞"),
        ]
        for member, col, expected in cases:
            with self.subTest(member=member, column=col):
                value = self.table[member, col]
                self.assertIs(type(value), type(expected))
                if isinstance(expected, float):
                    self.assertAlmostEqual(value, expected, places=6)
                else:
                    self.assertEqual(value, expected)

    def test_setting_each_type(self):
        for col, value, expected in [("n", 7, 7), ("b", False, False), ("x", 1e-5, 1e-5), ("x", 3, 3.0),
                                     ("s", "ok", "ok"), ("n", "12", 12), ("x", "2 * 3", 6.0),
                                     ("x", "1 cm", 10.0)]:
            with self.subTest(column=col, value=value):
                self.table["r1", col] = value
                self.assertEqual(self.table["r1", col], expected)
        self.assertEqual(self.table["r1", "twice"], 20.0)  # from the last x, "1 cm"
        for col, value, error in [("n", 1.5, TypeError), ("n", True, TypeError), ("b", 1, TypeError),
                                  ("s", 3, TypeError), ("x", float("nan"), ValueError), ("x", None, TypeError)]:
            with self.subTest(column=col, value=value), self.assertRaises(error):
                self.table["r1", col] = value

    def test_refused_values_raise_at_the_assignment_and_write_nothing(self):
        for col, value, reason in [("x", "ten", "not a number"), ("n", "2.5", "not an integer"),
                                   ("b", "maybe", "not a logical value"), ("x", "{nope}*2", "does not have"),
                                   ("x", "{x}+1", "its own column")]:
            with self.subTest(column=col, value=value):
                before = self.table.evaluate("r1", col)
                with self.assertRaises(partfam.InvalidValueError) as raised:
                    self.table["r1", col] = value
                self.assertIsInstance(raised.exception, ValueError)
                self.assertIsInstance(raised.exception, partfam.Error)
                self.assertEqual((raised.exception.member, raised.exception.column), ("r1", col))
                self.assertIn(reason, raised.exception.reason)
                self.assertIn(reason, str(raised.exception))
                self.assertEqual(self.table.evaluate("r1", col), before)
        self.table["r1", "x"] = "2 * 3 mm"  # an expression reads as what it evaluates to
        self.assertEqual((self.table["r1", "x"], self.table["r1", "twice"]), (6.0, 12.0))
        with self.assertRaises(partfam.InvalidValueError):
            self.table.insert_member("r3", values={"x": "1", "n": "2.5"})
        self.assertEqual(self.table.members, ["r1", "r2"])
        self.assertEqual(self.table.insert_member("r3", values={"x": "1 cm", "n": 4}), "r3")
        self.assertEqual((self.table["r3", "twice"], self.table["r3", "n"]), (20.0, 4))

    def test_failed_cells_raise_their_result(self):
        cases = [
            ("r1", "loop1", partfam.CircularReferenceError, partfam.Result.CIRCULAR_REFERENCE),
            ("r1", "missing", partfam.EvalError, None),
            ("r2", "n", partfam.InvalidValueError, partfam.Result.INVALID_VALUE),  # 2.5 in an integer column
            ("r2", "b", partfam.InvalidValueError, partfam.Result.INVALID_VALUE),
            ("r2", "x", partfam.EvalError, None),
            ("r2", "twice", partfam.EvalError, None),  # fails because x does
        ]
        for member, col, error, code in cases:
            with self.subTest(member=member, column=col):
                with self.assertRaises(error) as raised:
                    self.table[member, col]
                self.assertIsInstance(raised.exception, partfam.Error)
                self.assertEqual((raised.exception.member, raised.exception.column), (member, col))
                result, text = self.table.evaluate(member, col)
                self.assertNotEqual(result, partfam.Result.SUCCESS)
                self.assertEqual(raised.exception.code, result if code is None else code)
        failed = {(m, c) for m, c, _, _ in self.table.failures()}
        self.assertEqual(failed, {(m, c) for m, c, _, _ in cases} | {("r1", "loop2"), ("r2", "loop1"),
                                                                    ("r2", "loop2"), ("r2", "missing"),
                                                                    ("r2", "inches")})
        rows = self.table.to_rows(errors="none")
        self.assertIsNone(rows[1]["x"])
        self.assertEqual(rows[0]["x"], 2.5)
        with self.assertRaises(partfam.EvalError):
            self.table.to_rows()

    def test_unitless_values_are_values_with_a_warning(self):
        # An area formula in a length column has a value only without units.
        table = partfam.Family.from_xml(family_xml(
            [column("d", "double", "mm"), column("A", "double", "mm", "{d}*{d}")],
            {"r1": {"d": "3"}, "r2": {"d": "4"}})).table
        with self.assertWarns(partfam.UnitlessWarning) as warned:
            self.assertEqual(table["r1", "A"], 9.0)
        self.assertIn("member r1, column A", str(warned.warning))
        self.assertEqual(table.result("r1", "A"), partfam.Result.UNITLESS)
        self.assertEqual(table.evaluate("r1", "A"), (partfam.Result.UNITLESS, "9"))
        # A value without units that is not of the column's type is invalid, however it is asked for.
        half = partfam.Family.from_xml(family_xml(
            [column("d", "double", "mm"), column("n", "integer", "mm", "{d}*{d}/2")], {"r1": {"d": "3"}})).table
        self.assertEqual(half.result("r1", "n"), partfam.Result.INVALID_VALUE)
        self.assertEqual(half.evaluate("r1", "n"), (partfam.Result.INVALID_VALUE, "4.5"))
        self.assertEqual(table.result("r1", "d"), partfam.Result.SUCCESS)
        self.assertEqual(table.failures(), [])
        with self.assertWarns(partfam.UnitlessWarning) as warned:
            self.assertEqual([row["A"] for row in table.to_rows()], [9.0, 16.0])
        self.assertIn("and 1 more", str(warned.warning))  # one warning for the whole table
        # A caller who wants no such values makes the warning an error, caught as any partfam.Error.
        with warnings.catch_warnings():
            warnings.simplefilter("error", partfam.UnitlessWarning)
            with self.assertRaises(partfam.Error):
                table["r2", "A"]
        try:
            import pandas  # noqa: F401
        except ImportError:
            return
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", partfam.UnitlessWarning)
            self.assertEqual(list(table.to_dataframe()["A"]), [9.0, 16.0])

    def test_unknown_members_and_columns(self):
        for key in [("r9", "x"), ("r1", "nope"), ("", "x")]:
            with self.subTest(key=key):
                with self.assertRaises(partfam.NotFoundError) as raised:
                    self.table[key]
                self.assertIsInstance(raised.exception, KeyError)
                with self.assertRaises(partfam.NotFoundError):
                    self.table[key] = "1"
                with self.assertRaises(partfam.NotFoundError):
                    self.table.evaluate(*key)
        with self.assertRaises(partfam.NotFoundError):
            self.table.to_rows(columns=["x", "nope"])
        # An unknown member is refused before anything is evaluated or cached for it.
        self.assertEqual(self.table.members, ["r1", "r2"])
        for bad in ["r1", ("r1",), ("r1", "x", "y"), (1, "x")]:
            with self.subTest(key=bad), self.assertRaises(TypeError):
                self.table[bad]


class Editing(unittest.TestCase):
    def setUp(self):
        self.table = partfam.Family.from_xml(TYPED).table

    def test_members(self):
        table = self.table
        new = table.insert_member("r0", index=0)
        self.assertEqual((new, table.members), ("r0", ["r0", "r1", "r2"]))
        table[new, "x"] = 4.0
        self.assertEqual(table[new, "twice"], 8.0)
        guid = table.insert_member()
        self.assertEqual(table.members[-1], guid)
        self.assertEqual(len(guid), 36)
        copy = table.copy_member("r1")
        self.assertEqual((table[copy, "x"], table[copy, "s"]), (2.5, "hello"))
        self.assertEqual(table.move_member(copy, 0), 0)
        self.assertEqual(table.members[0], copy)
        table["r1", "x"]  # the read memo now holds r1
        table.delete_member("r1")
        self.assertNotIn("r1", table.members)
        with self.assertRaises(partfam.NotFoundError):
            table["r1", "x"]
        with self.assertRaises(partfam.EditError):
            table.insert_member("r2")
        with self.assertRaises(partfam.NotFoundError):
            table.delete_member("r1")

    def test_columns(self):
        table = self.table
        added = table.insert_column("note", index=0)
        self.assertEqual((table.columns[0], added.data_type), (added, partfam.DataType.STRING))
        table["r1", "note"] = "fine"
        self.assertEqual(table["r1", "note"], "fine")
        twin = table.duplicate_column("x", "x2")
        self.assertEqual((twin.unit, table["r1", "x2"]), ("mm", 2.5))
        table.move_column("x2", 1)
        self.assertEqual(table.columns[1].id, "x2")
        table["r1", "x2"]
        table.delete_column("x2")
        for attempt in (lambda: table["r1", "x2"], lambda: twin.unit):
            with self.assertRaises(partfam.NotFoundError):
                attempt()
        for bad in ["X", "9lives", "has space", ""]:
            with self.subTest(id=bad), self.assertRaises(partfam.EditError):
                table.insert_column(bad)
        with self.assertRaises(ValueError):
            table.insert_column("fresh", index=-1)


class TextBudget(unittest.TestCase):
    def test_a_text_past_the_budget_fails_and_says_why(self):
        columns = [column("c0", "string")] + [
            column(f"c{i}", "string", formula=f"{{c{i - 1}}} & {{c{i - 1}}}") for i in range(1, 41)]
        table = partfam.Family.from_xml(family_xml(columns, {"r": {"c0": "x" * 64}})).table
        self.assertEqual(len(table["r", "c12"]), 64 << 12)
        with self.assertRaises(partfam.EvalError) as raised:
            table["r", "c40"]
        self.assertEqual(raised.exception.reason, "the text derived in column c13 is longer than 1 MiB")
        self.assertIn(raised.exception.reason, str(raised.exception))


class UnstorableTexts(unittest.TestCase):
    """No family can hold a NUL or a lone surrogate: a text with one is refused, never cut or replaced."""

    def test_nul_and_lone_surrogates_are_refused_with_nothing_changed(self):
        family = partfam.Family.from_xml(TYPED)
        table = family.table
        members, name = list(table.members), family.display_name
        texts = ["ab\x00cd", "\x00", "\ud800", "a\udfffb", "\U0001F600\x00", "\U0001F600\udc00"]
        edits = {
            "insert_member": lambda text: table.insert_member(text),
            "a value": lambda text: table.__setitem__(("r1", "s"), text),
            "a value among others": lambda text: table.insert_member("r9", values={"s": text}),
            "display_name": lambda text: setattr(family, "display_name", text),
            "a column": lambda text: table.insert_column("c" + text),
            "a lookup": lambda text: table[text, "x"],
        }
        for text in texts:
            for what, edit in edits.items():
                with self.subTest(text=text, edit=what), self.assertRaises(ValueError) as raised:
                    edit(text)
                self.assertIn("which no family can hold", str(raised.exception))
        self.assertEqual((table.members, family.display_name, table["r1", "s"]), (members, name, "hello"))
        table.insert_member("\U0001F600")  # a pair is a character like any other
        self.assertEqual(table.members[-1], "\U0001F600")


class UnusableInput(unittest.TestCase):
    def test_open_refuses_with_the_right_error(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        not_xml = os.path.join(folder, "notes.xml")
        with open(not_xml, "w") as out:
            out.write("not xml at all")
        cases = [
            (os.path.join(folder, "absent.xml"), [], partfam.FileError),
            (not_xml, [], partfam.FormatError),
            (CATALOG, [], partfam.FormatError),  # XML, but not a family
            (HEXSCREW, [os.path.join(folder, "absent.en-US.xml")], partfam.FileError),
            (HEXSCREW, [not_xml], partfam.FormatError),
        ]
        for path, strings, error in cases:
            with self.subTest(path=path, strings=strings):
                with self.assertRaises(error) as raised:
                    partfam.Family.open(path, strings=strings)
                self.assertIsInstance(raised.exception, partfam.Error)
        with self.assertRaises(OSError) as raised:
            partfam.Family.open(os.path.join(folder, "absent.xml"))
        self.assertEqual(raised.exception.errno, 2)
        # The words are the tool's: both open families through the same library function.
        self.assertEqual(raised.exception.strerror, "cannot open the file (no such file)")
        with self.assertRaises(partfam.FormatError) as raised:
            partfam.Family.open(CATALOG)
        self.assertEqual(str(raised.exception), CATALOG + ": not a family document (its root element has no FamilyTable)")
        for text, strings in [("<Family>", []), ("<Other/>", []), (family_xml([column("a", "double")], {}), ["<x"])]:
            with self.subTest(text=text), self.assertRaises(partfam.FormatError):
                partfam.Family.from_xml(text, strings)

    def test_bad_formula_is_refused(self):
        family = partfam.Family.from_xml(TYPED)
        col = family.table.column("twice")
        with self.assertRaises(partfam.EvalError):
            col.formula = "{twice}+1"
        self.assertEqual(col.formula, "{x}*2")
        col.formula = "{x}*3"
        self.assertEqual(family.table["r1", "twice"], 7.5)


if __name__ == "__main__":
    unittest.main()
