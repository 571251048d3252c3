import os
import tempfile
import unittest

import partfam
from support import HEXSCREW, column, family_xml

PINS = family_xml([column("d", "double", "mm"), column("n", "integer")], {"p1": {"d": "3", "n": "2"}})


class Templates(unittest.TestCase):
    def test_reads_the_example_template_and_what_feeds_it(self):
        family = partfam.Family.open(HEXSCREW)
        (template,) = family.templates
        self.assertEqual(family.template_file_name, template.file_name)
        by_key = {p.key: p for p in template.parameters}
        # The model's aliases; FreeCAD takes s and l for units.
        self.assertEqual({k: p.columns for k, p in by_key.items()}, {"d": ["d"], "k": ["k"], "s_": ["s"], "l_": ["l"]})
        d = by_key["d"]
        self.assertEqual((d.object_type, d.sub_object, d.value_type, d.unit_type), ("kUserParameterObject", "",
                                                                                   "double", "mm"))
        self.assertEqual(d.columns, ["d"])
        self.assertEqual(template.parameter(d.id).key, "d")
        self.assertEqual(family.template("TEMPLATE1").name, template.name)

    def test_added_template_survives_a_save(self):
        family = partfam.Family.from_xml(PINS)  # without template sections
        self.assertEqual((family.templates, family.template_file_name), ([], ""))
        template = family.add_template("Cad", "pin.FCStd")
        for key, col, value_type in (("D", "d", "double"), ("count", "n", "integer")):
            parameter = template.add_parameter(key, value_type=value_type, unit_type=family.table.column(col).unit)
            parameter.map_column(col)
            parameter.map_column(col)  # once only
        self.assertIn("geometry", family.table.column("d").flags)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "pins.xml")
            family.save(path)
            again = partfam.Family.open(path)
        self.assertEqual(again.template_file_name, "pin.FCStd")
        parameters = again.template("cad").parameters
        self.assertEqual([(p.key, p.value_type, p.unit_type, p.columns) for p in parameters],
                         [("D", "double", "mm", ["d"]), ("count", "integer", "", ["n"])])

    def test_refusals(self):
        family = partfam.Family.from_xml(PINS)
        template = family.add_template("Cad", "pin.FCStd")
        parameter = template.add_parameter("D")
        cases = [
            (partfam.EditError, lambda: family.add_template("CAD")),
            (partfam.EditError, lambda: family.add_template("")),
            (partfam.NotFoundError, lambda: family.template("Sleeve")),
            (partfam.NotFoundError, lambda: template.parameter(parameter.id + 1)),
            (partfam.NotFoundError, lambda: parameter.map_column("nope")),
        ]
        for error, call in cases:
            with self.assertRaises(error):
                call()
        self.assertEqual(parameter.columns, [])


class ColumnType(unittest.TestCase):
    def test_data_type_is_settable(self):
        family = partfam.Family.from_xml(PINS)
        n = family.table.column("n")
        n.data_type = partfam.DataType.REAL
        self.assertEqual(n.data_type, partfam.DataType.REAL)
        self.assertIsInstance(family.table["p1", "n"], float)


if __name__ == "__main__":
    unittest.main()
