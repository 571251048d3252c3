import os
import unittest

from fcsupport import Folder, require_freecad

from partfam.freecad import BuildError
from partfam.freecad.insert import FamilyListing, insert_member, make_dialog

FreeCAD = None


def setUpModule():
    global FreeCAD
    FreeCAD = require_freecad()


class InsertMember(Folder):
    def setUp(self):
        super().setUp()
        self.listing = FamilyListing(self.family)
        self.document = FreeCAD.newDocument("Assembly")
        self.addCleanup(lambda: FreeCAD.closeDocument(self.document.Name))

    def test_lists_key_columns_then_what_feeds_the_template(self):
        self.assertEqual(self.listing.headers, ["d [mm]", "l [mm]", "k [mm]", "s [mm]"])
        rows = self.listing.rows()
        self.assertEqual(len(rows), 16)
        self.assertEqual(rows[0].cells, ["3", "10", "2", "5.5"])
        self.assertEqual(rows[0].member, self.listing.family.table.members[0])

    def test_inserts_the_members_solid_and_leaves_no_template_open(self):
        member = self.listing.family.table.members[4]  # M5x16
        added = insert_member(self.document, self.listing, member)
        self.assertEqual(added.Label, f"{member} (d=5, l=16)")
        self.assertSolid(added.Shape, 5, 3.5, 8, 16, what="inserted")
        self.assertEqual(list(FreeCAD.listDocuments()), [self.document.Name])

    def test_a_template_the_user_has_open_is_left_alone(self):
        opened = FreeCAD.openDocument(self.path("HexagonHeadScrew.FCStd"))
        self.addCleanup(lambda: FreeCAD.closeDocument(opened.Name))
        added = insert_member(self.document, self.listing, self.listing.family.table.members[15])
        self.assertSolid(added.Shape, 24, 15, 36, 80, what="inserted")
        self.assertIn(opened.Name, FreeCAD.listDocuments())
        self.assertEqual(opened.getObject("Parameters").get("d").Value, 3.0)

    def test_a_member_that_breaks_the_model_is_not_inserted(self):
        member = self.listing.family.table.members[0]
        self.listing.family.table[member, "s"] = 2.0
        with self.assertRaisesRegex(BuildError, "Radius of cylinder too small"):
            insert_member(self.document, self.listing, member)
        self.assertEqual(self.document.Objects, [])


class Dialog(Folder):
    def setUp(self):
        super().setUp()
        try:
            from PySide2 import QtWidgets
        except ImportError:
            self.skipTest("PySide2 is not installed")
        os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
        self.app = QtWidgets.QApplication.instance() or QtWidgets.QApplication([])

    def test_insert_hands_on_the_chosen_member_and_shows_failures(self):
        listing = FamilyListing(self.family)
        chosen = []

        def on_insert(member):
            chosen.append(member)
            if len(chosen) > 1:
                raise BuildError(member, "FreeCAD cannot recompute the template")
            return f"Inserted {member}."

        dialog = make_dialog(listing, on_insert)
        table = dialog.table
        self.assertEqual((table.rowCount(), table.columnCount()), (16, 4))
        self.assertEqual(table.horizontalHeaderItem(0).text(), "d [mm]")
        self.assertEqual(table.item(2, 0).text(), "4")
        table.selectRow(2)
        from PySide2 import QtWidgets

        (buttons,) = dialog.findChildren(QtWidgets.QDialogButtonBox)
        insert = next(b for b in buttons.buttons() if b.text() == "Insert")
        insert.click()
        self.assertEqual(chosen, [listing.family.table.members[2]])
        self.assertEqual(dialog.status.text(), f"Inserted {chosen[0]}.")
        insert.click()
        self.assertIn("Not inserted: FreeCAD cannot recompute", dialog.status.text())


if __name__ == "__main__":
    unittest.main()
