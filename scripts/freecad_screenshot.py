"""Takes the README's screenshot of the Insert family member dialog in FreeCAD's window. Run in
FreeCAD, under Xvfb where there is no display:

    QTWEBENGINE_DISABLE_SANDBOX=1 xvfb-run -a -s "-screen 0 1280x800x24" freecad scripts/freecad_screenshot.py

It writes docs/insert-family-member.png (or the file PARTFAM_SCREENSHOT names) and quits.
"""
import os
import sys

import FreeCAD
import FreeCADGui
from PySide2 import QtCore, QtWidgets

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__))) if "__file__" in globals() else os.getcwd()
# FreeCAD's interpreter does not read PYTHONPATH: the build tree's package, unless installed.
sys.path.insert(0, os.path.join(ROOT, "build", "python", "module"))

from partfam.freecad.insert import FamilyListing, insert_member, make_dialog  # noqa: E402

OUT = os.environ.get("PARTFAM_SCREENSHOT", os.path.join(ROOT, "docs", "insert-family-member.png"))

listing = FamilyListing(os.path.join(ROOT, "examples", "hexscrew.xml"))
document = FreeCAD.newDocument("Assembly")
window = FreeCADGui.getMainWindow()
for dock in window.findChildren(QtWidgets.QDockWidget):
    if dock.objectName() in ("Report view", "Python console"):
        dock.hide()


def on_insert(member):
    added = insert_member(document, listing, member)
    return f"Inserted {added.Label} into {document.Label}."


dialog = make_dialog(listing, on_insert, window)
dialog.show()


def insert():
    dialog.table.selectRow(9)
    (buttons,) = dialog.findChildren(QtWidgets.QDialogButtonBox)
    next(b for b in buttons.buttons() if b.text() == "Insert").click()
    view = FreeCADGui.getDocument(document.Name).activeView()
    view.viewIsometric()
    view.fitAll()


def place():
    dialog.move(window.x() + window.width() - dialog.width() - 30, window.y() + 150)


def shoot():
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    QtWidgets.QApplication.primaryScreen().grabWindow(0).save(OUT)
    os._exit(0)  # FreeCAD would ask about the unsaved document


QtCore.QTimer.singleShot(4000, insert)
QtCore.QTimer.singleShot(5500, place)
QtCore.QTimer.singleShot(7000, shoot)
