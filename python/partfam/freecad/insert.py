"""Insert family member: the FreeCAD macro's logic and its dialog.

The logic (the rows the dialog lists, building a member and putting its solid into a document)
needs no window and is what the tests run; the dialog is a thin Qt layer over it, made only
inside FreeCAD's window.
"""

import collections
import os

import partfam

from .build import Builder, TemplateFeed, resolve_template

# One member as the dialog lists it: its ID and the texts of its cells, in the listing's columns.
MemberRow = collections.namedtuple("MemberRow", "member cells")


class FamilyListing:
    """A family opened for the dialog: the columns it lists (the key columns, then the columns that
    feed the template) and one row per member with the evaluated values."""

    def __init__(self, family_path, strings=(), template_name=None):
        self.path = os.path.abspath(family_path)
        self.family = partfam.Family.open(self.path, strings=list(strings))
        self.feed = TemplateFeed(self.family, template_name)
        table = self.family.table
        keys = sorted((c for c in table.columns if "key" in c.flags), key=lambda c: c.key_weight)
        listed = [c.id for c in keys]
        for feed in self.feed.feeds:
            if feed.column not in listed:
                listed.append(feed.column)
        self.columns = listed
        units = {c.id: c.unit for c in table.columns}
        self.headers = [f"{c} [{units[c]}]" if units[c] else c for c in listed]

    @property
    def title(self):
        return self.family.display_name or os.path.basename(self.path)

    def rows(self):
        table = self.family.table
        listed = []
        for member in table.members:
            cells = []
            for column in self.columns:
                result, text = table.evaluate(member, column)
                cells.append(text if result == partfam.Result.SUCCESS else f"#{result.name}")
            listed.append(MemberRow(member, cells))
        return listed

    def template_path(self, override=None):
        return override or resolve_template(self.path, self.feed.file_name)


def insert_member(document, listing, member, template=None):
    """Builds the member through the family's template and adds its solid to the document as a
    Part feature labelled after the member; returns the new object. BuildError (with FreeCAD's
    message) when the template does not recompute with the member's values."""
    builder = Builder(listing.template_path(template))
    try:
        builder.apply(listing.feed.values(member))
        shape = builder.recompute(member).copy()
    finally:
        builder.close()
    added = document.addObject("Part::Feature", "FamilyMember")
    added.Label = listing.feed.label(member)
    added.Shape = shape
    document.recompute()
    return added


def _qt():
    try:
        from PySide2 import QtCore, QtWidgets
    except ImportError:  # FreeCAD's own name for its Qt binding
        from PySide import QtCore
        from PySide import QtGui as QtWidgets
    return QtCore, QtWidgets


def make_dialog(listing, on_insert, parent=None):
    """The dialog: the family's members in a table, Insert puts the selected one in. on_insert
    receives the member ID and returns a message for the status line (or raises)."""
    QtCore, QtWidgets = _qt()
    dialog = QtWidgets.QDialog(parent)
    dialog.setWindowTitle(f"Insert family member: {listing.title}")
    layout = QtWidgets.QVBoxLayout(dialog)
    rows = listing.rows()
    layout.addWidget(QtWidgets.QLabel(f"<b>{_html(listing.title)}</b>: {len(rows)} members", dialog))
    table = QtWidgets.QTableWidget(len(rows), len(listing.headers), dialog)
    table.setHorizontalHeaderLabels(listing.headers)
    table.setSelectionBehavior(QtWidgets.QAbstractItemView.SelectRows)
    table.setSelectionMode(QtWidgets.QAbstractItemView.SingleSelection)
    table.setEditTriggers(QtWidgets.QAbstractItemView.NoEditTriggers)
    for r, row in enumerate(rows):
        for c, text in enumerate(row.cells):
            item = QtWidgets.QTableWidgetItem(text)
            item.setData(QtCore.Qt.UserRole, row.member)
            table.setItem(r, c, item)
    table.resizeColumnsToContents()
    if rows:
        table.selectRow(0)
    layout.addWidget(table)
    status = QtWidgets.QLabel("", dialog)
    status.setWordWrap(True)  # a long message must not widen the dialog
    layout.addWidget(status)
    buttons = QtWidgets.QDialogButtonBox(dialog)
    insert = buttons.addButton("Insert", QtWidgets.QDialogButtonBox.AcceptRole)
    buttons.addButton(QtWidgets.QDialogButtonBox.Close)
    layout.addWidget(buttons)

    def chosen():
        selected = table.selectedItems()
        return selected[0].data(QtCore.Qt.UserRole) if selected else None

    def do_insert():
        member = chosen()
        if member is None:
            status.setText("Choose a member first.")
            return
        try:
            status.setText(on_insert(member))
        except Exception as error:  # shown, not raised: the dialog stays for the next choice
            status.setText(f"Not inserted: {error}")

    insert.clicked.connect(do_insert)
    table.doubleClicked.connect(lambda _index: do_insert())
    buttons.rejected.connect(dialog.reject)
    width = table.verticalHeader().width() + table.horizontalHeader().length() + 60
    dialog.resize(max(360, min(900, width)), 460)
    dialog.table = table
    dialog.status = status
    return dialog


def _html(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def run_macro():
    """What the macro does in FreeCAD's window: ask for a family, list its members, insert the
    chosen one into the active document (a new one when none is open)."""
    import FreeCAD
    import FreeCADGui

    _, QtWidgets = _qt()
    window = FreeCADGui.getMainWindow()
    path, _ = QtWidgets.QFileDialog.getOpenFileName(window, "Family", "", "Families (*.xml)")
    if not path:
        return None
    try:
        listing = FamilyListing(path)
    except Exception as error:
        QtWidgets.QMessageBox.warning(window, "Insert family member", f"{path}: {error}")
        return None

    def on_insert(member):
        document = FreeCAD.ActiveDocument or FreeCAD.newDocument()
        added = insert_member(document, listing, member)
        FreeCADGui.SendMsgToActiveView("ViewFit")
        return f"Inserted {added.Label} into {document.Label}."

    dialog = make_dialog(listing, on_insert, window)
    dialog.show()
    return dialog
