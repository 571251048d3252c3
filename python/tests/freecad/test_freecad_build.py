import os
import unittest

import partfam
from fcsupport import Folder, require_freecad, run

FreeCAD = Part = None


def setUpModule():
    global FreeCAD, Part
    FreeCAD = require_freecad()
    import Part as part

    Part = part


def dksl(table, member):
    return tuple(table[member, c] for c in "dksl")


class BuildExample(Folder):
    def test_every_member_matches_its_table_values_and_reads_back(self):
        result = run("build", self.family, "--all", "-o", self.path("out"))
        self.assertEqual(result.returncode, 0, result.stderr)
        table = partfam.Family.open(self.family).table
        written = sorted(os.listdir(self.path("out")))
        self.assertEqual(written, sorted(f"{m}.step" for m in table.members))
        for member in table.members:
            shape = Part.read(self.path("out", f"{member}.step"))
            self.assertSolid(shape, *dksl(table, member), what=member)

    def test_other_formats_and_units(self):
        # The same screws with lengths in inches: the values reach FreeCAD in millimetres.
        family = partfam.Family.open(self.family)
        table = family.table
        first = table.members[0]
        expected = dksl(table, first)
        for c in "dksl":
            table.column(c).unit = "in"
            for member in table.members:
                table[member, c] = repr(table[member, c] / 25.4)
        inches = self.path("inches.xml")
        family.save(inches)

        def read_fcstd(path):
            document = FreeCAD.openDocument(path, True)
            try:
                return document.getObject("Screw").Shape.copy()
            finally:
                FreeCAD.closeDocument(document.Name)

        readers = {"brep": Part.read, "fcstd": read_fcstd, "step": Part.read}
        for file_format, read in readers.items():
            with self.subTest(file_format):
                out = self.path(file_format)
                result = run("build", inches, "--member", first, "-o", out, "--format", file_format)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(os.listdir(out), [f"{first}.{file_format}"])
                self.assertSolid(read(os.path.join(out, f"{first}.{file_format}")), *expected, what=file_format)
        result = run("build", inches, "--member", first, "-o", self.path("stl"), "--format", "stl")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertGreater(os.path.getsize(self.path("stl", f"{first}.stl")), 0)

    def test_a_member_that_breaks_the_model_fails_alone(self):
        family = partfam.Family.open(self.family)
        table = family.table
        broken, later = table.members[2], table.members[3]
        table[broken, "s"] = 3.5  # narrower across the flats than the thread (4)
        family.save(self.family)

        result = run("build", self.family, "--all", "-o", self.path("out"))
        self.assertEqual(result.returncode, 2)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn(f"member {broken} (d=4, l=12)", lines[0])
        self.assertIn("Radius of cylinder too small", lines[0])  # FreeCAD's own message
        written = set(os.listdir(self.path("out")))
        self.assertNotIn(f"{broken}.step", written)
        self.assertEqual(written, {f"{m}.step" for m in table.members if m != broken}, "no temporary file is left")
        # The member after the broken one is built from the template as saved, not a broken document.
        self.assertSolid(Part.read(self.path("out", f"{later}.step")), *dksl(table, later), what=later)

        result = run("build", self.family, "--all", "--fail-fast", "-o", self.path("fast"))
        self.assertEqual(result.returncode, 2)
        self.assertEqual(sorted(os.listdir(self.path("fast"))), sorted(f"{m}.step" for m in table.members[:2]))

    def test_properties_of_other_objects(self):
        # A feature's property, addressed by object and property name, overrides its expression.
        family = partfam.Family.open(self.family)
        table = family.table
        height = table.insert_column("hh")
        height.data_type, height.unit = partfam.DataType.REAL, "cm"
        table.insert_column("sides").data_type = partfam.DataType.STRING
        first, second = table.members[:2]
        table[first, "hh"] = 0.75
        table[second, "sides"] = "six"
        template = family.template("Template1")
        template.add_parameter("Head", "Height", object_type="kPartFeatureObject").map_column("hh")
        template.add_parameter("Head", "Polygon", object_type="kPartFeatureObject").map_column("sides")
        family.save(self.family)

        # The third member, without cells of its own, gets the template's own head after the first's.
        third = table.members[2]
        result = run("build", self.family, "--member", first, third, second, "-o", self.path("out"))
        self.assertEqual(result.returncode, 2)
        d, _, s, l = dksl(table, first)
        self.assertSolid(Part.read(self.path("out", f"{first}.step")), d, 7.5, s, l, what="head of 0.75 cm")
        self.assertSolid(Part.read(self.path("out", f"{third}.step")), *dksl(table, third), what="template's head")
        self.assertIn(f"member {second} (d=3, l=20): FreeCAD: type must be int", result.stderr)  # no text for Polygon
        self.assertEqual(sorted(os.listdir(self.path("out"))), sorted([f"{first}.step", f"{third}.step"]))

    def test_refusals_write_nothing(self):
        family = partfam.Family.open(self.family)
        family.template("Template1").add_parameter("nowhere").map_column("k")
        missing_alias = self.path("missing-alias.xml")
        family.save(missing_alias)
        family = partfam.Family.open(self.family)
        slash = family.table.insert_member("a/b")
        for c in "dksl":
            family.table[slash, c] = family.table[family.table.members[0], c]
        slashed = self.path("slashed.xml")
        family.save(slashed)
        bare = self.path("bare.xml")
        with open(bare, "w") as out:
            out.write('<Family><FamilyTable><Columns/><Rows><Row RowId="m1"/></Rows></FamilyTable></Family>')
        elsewhere = self.path("elsewhere")
        os.mkdir(elsewhere)
        moved = os.path.join(elsewhere, "hexscrew.xml")
        os.rename(self.family, moved)

        cases = [
            (["build", moved, "--all"], "is not beside the family"),
            (["build", moved, "--member", "nope", "--template", self.path("HexagonHeadScrew.FCStd")], "no member 'nope'"),
            (["build", bare, "--all"], "the family has no template"),
            (["build", missing_alias, "--all"], "no cell with the alias 'nowhere'"),
            (["build", slashed, "--member", "a/b"], "not usable as a file name"),
            (["build", self.path("none.xml"), "--all"], "none.xml"),
            (["build", moved, "--all", "--format", "iges"], "invalid choice"),
        ]
        for args, message in cases:
            with self.subTest(message):
                out = self.path("out-" + str(abs(hash(message))))
                result = run(*args, "-o", out)
                self.assertEqual(result.returncode, 2, result.stdout)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(os.listdir(out) if os.path.isdir(out) else [], [])
        self.assertEqual(sorted(os.listdir(self.folder)),
                         sorted(["HexagonHeadScrew.FCStd", "bare.xml", "elsewhere", "missing-alias.xml", "slashed.xml"]
                                + [n for n in os.listdir(self.folder) if n.startswith("out-")]))


if __name__ == "__main__":
    unittest.main()
