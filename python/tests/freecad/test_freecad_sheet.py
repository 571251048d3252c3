import os
import unittest

import partfam
from fcsupport import MODEL, Folder, require_freecad, run

FreeCAD = Part = None

# Configurations as a design table holds them: a name, then the model's parameters, one length
# in inches.
CONFIGURATIONS = [
    ("M3x10", "3 mm", "2 mm", "5.5 mm", "10 mm"),
    ("M5x25", "5 mm", "3.5 mm", "8 mm", "25 mm"),
    ("M8x40", "8 mm", "5.3 mm", "13 mm", "1.5 in"),
]


def setUpModule():
    global FreeCAD, Part
    FreeCAD = require_freecad()
    import Part as part

    Part = part


def make_document(path, header=("Name", "d", "k", "s_", "l_"), rows=CONFIGURATIONS):
    """The example model with a design table of its own in a second spreadsheet."""
    document = FreeCAD.openDocument(MODEL, True)
    try:
        sheet = document.addObject("Spreadsheet::Sheet", "Sizes")
        for c, name in enumerate(header):
            sheet.set(f"{chr(65 + c)}1", name)
        for r, row in enumerate(rows, start=2):
            for c, value in enumerate(row):
                sheet.set(f"{chr(65 + c)}{r}", value)
        document.recompute()
        document.saveAs(path)
    finally:
        FreeCAD.closeDocument(document.Name)


def millimetres(text):
    return FreeCAD.Units.Quantity(text).getValueAs("mm").Value


class ImportSheet(Folder):
    def test_import_then_build_gives_back_each_configuration(self):
        document = self.path("screws.FCStd")
        make_document(document)
        os.mkdir(self.path("families"))
        family_path = self.path("families", "screws.xml")  # the template path leads back up
        result = run("import-sheet", document, "--sheet", "Sizes", "-o", family_path)
        self.assertEqual(result.returncode, 0, result.stderr)

        family = partfam.Family.open(family_path)
        table = family.table
        columns = {c.id: (c.data_type, c.unit, c.key_weight) for c in table.columns}
        real_mm = (partfam.DataType.REAL, "mm", 0)
        self.assertEqual(columns, {"Name": (partfam.DataType.STRING, "", 1), "d": real_mm, "k": real_mm,
                                   "s_": real_mm, "l_": real_mm})
        self.assertEqual([table[m, "Name"] for m in table.members], [c[0] for c in CONFIGURATIONS])
        (template,) = family.templates
        self.assertEqual(template.file_name, os.path.join("..", "screws.FCStd"))
        self.assertEqual([(p.key, p.object_type, p.sub_object, p.columns) for p in template.parameters],
                         [(a, "kUserParameterObject", "Parameters", [a]) for a in ("d", "k", "s_", "l_")])

        result = run("build", family_path, "--all", "-o", self.path("out"))
        self.assertEqual(result.returncode, 0, result.stderr)
        for member, configuration in zip(table.members, CONFIGURATIONS):
            d, k, s, l = (millimetres(v) for v in configuration[1:])
            shape = Part.read(self.path("out", f"{member}.step"))
            self.assertSolid(shape, d, k, s, l, what=configuration[0])

    def test_sheets_that_are_no_design_table_are_refused(self):
        cases = [
            ("no-alias", (("x", "y"), [("1 mm", "2 mm")]), "Sizes", "no name of its first row is the alias"),
            ("no-rows", (("d", "k"), []), "Sizes", "no configuration below its first row"),
            ("mixed", (("Name", "d"), [("a", "3 mm"), ("b", "45 deg")]), "Sizes", "mixes units"),
            ("unknown", (("d",), [("x", "3 mm")]), "Nothing", "no spreadsheet 'Nothing'"),
        ]
        for name, (header, rows), sheet, message in cases:
            with self.subTest(name):
                document = self.path(f"{name}.FCStd")
                make_document(document, header, rows)
                out = self.path(f"{name}.xml")
                result = run("import-sheet", document, "--sheet", sheet, "-o", out)
                self.assertEqual(result.returncode, 2, result.stdout)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
