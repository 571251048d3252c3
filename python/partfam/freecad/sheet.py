"""A FreeCAD spreadsheet laid out as a design table, read as a family.

The layout: the sheet's first row names the table's columns, from column A rightwards up to the
first empty cell; each row below it, up to the first empty row, is one configuration. A name
that is the alias of a cell of the document (in any spreadsheet) is a parameter of the model:
its column feeds a user parameter of the family's template, the aliased cell. Other names (a
configuration's name, say) become text columns and the family's key columns.

A column's type comes from its values: FreeCAD quantities of a length become real columns in mm,
of an angle in deg, of a mass in kg; plain numbers real columns without unit (integer columns
when every value is a whole number written without a decimal point); anything else text.
"""

import collections
import os
import re

import partfam

from ._host import load_freecad
from .build import USER_PARAMETER, UsageError

_UNITS = {"Length": "mm", "Angle": "deg", "Mass": "kg"}
_MAX_ROWS = 1_000_000
_SKELETON = "<Family><FamilyTable><Columns/><Rows/></FamilyTable></Family>"

# One column of the design table: its header text, the column ID it becomes, and the sheet and
# cell of the alias when it names one.
TableColumn = collections.namedtuple("TableColumn", "header id alias_sheet data_type unit")


def _column_letters(index):
    letters = ""
    index += 1
    while index:
        index, rest = divmod(index - 1, 26)
        letters = chr(ord("A") + rest) + letters
    return letters


def _column_id(header, used):
    """A column ID from a header text: a letter, then letters, digits, '_' or '-'."""
    text = re.sub(r"[^A-Za-z0-9_-]", "_", header.strip())
    if not text or not text[0].isalpha():
        text = "c_" + text
    candidate, n = text, 2
    while candidate.casefold() in used:
        candidate, n = f"{text}_{n}", n + 1
    used.add(candidate.casefold())
    return candidate


def _cell_type(value):
    """(data type, unit, value in that unit) of one cell's value."""
    if isinstance(value, bool):
        return partfam.DataType.BOOLEAN, "", value
    if isinstance(value, int):
        return partfam.DataType.INTEGER, "", value
    if isinstance(value, float):
        return partfam.DataType.REAL, "", value
    unit = getattr(value, "Unit", None)
    if unit is not None:
        kind = unit.Type
        if not kind:
            return partfam.DataType.REAL, "", float(value.Value)
        if kind not in _UNITS:
            raise ValueError(f"a quantity of {kind or unit} is not supported")
        return partfam.DataType.REAL, _UNITS[kind], float(value.getValueAs(_UNITS[kind]))
    return partfam.DataType.STRING, "", str(value)


def read_design_table(document, sheet_name=None):
    """(sheet, columns, rows) of the document's design table: rows are lists of values (None for
    an empty cell), in the columns' units. UsageError when there is no such sheet or it has no
    parameter column."""
    sheets = [o for o in document.Objects if o.TypeId == "Spreadsheet::Sheet"]
    if sheet_name:
        chosen = [s for s in sheets if s.Name == sheet_name] or [s for s in sheets if s.Label == sheet_name]
        if not chosen:
            raise UsageError(f"the document has no spreadsheet {sheet_name!r}")
        candidates = chosen[:1]
    else:
        candidates = sheets
    if not candidates:
        raise UsageError("the document has no spreadsheet")
    problems = []
    for sheet in candidates:
        try:
            return (sheet,) + _read_sheet(document, sheet, sheets)
        except UsageError as problem:
            problems.append(f"{sheet.Label}: {problem}")
    raise UsageError("no spreadsheet is laid out as a design table (" + "; ".join(problems) + ")")


def _read_sheet(document, sheet, sheets):
    headers = []
    while True:
        text = sheet.getContents(f"{_column_letters(len(headers))}1")
        if not text:
            break
        headers.append(text)
    if not headers:
        raise UsageError("its first row is empty")
    # Where each name is an alias: the design table's own sheet first, then the others in order.
    ordered = [sheet] + [s for s in sheets if s is not sheet]
    aliases = []
    for header in headers:
        owner = next((s for s in ordered if s.getCellFromAlias(header.strip())), None)
        aliases.append(owner)
    if not any(aliases):
        raise UsageError("no name of its first row is the alias of a cell")

    rows = []
    for row in range(2, _MAX_ROWS):
        cells = [f"{_column_letters(c)}{row}" for c in range(len(headers))]
        if not any(sheet.getContents(cell) for cell in cells):
            break
        rows.append([sheet.get(cell) if sheet.getContents(cell) else None for cell in cells])
    if not rows:
        raise UsageError("it has no configuration below its first row")

    columns, converted, used = [], [[None] * len(headers) for _ in rows], set()
    for c, header in enumerate(headers):
        kinds = set()
        for r, row in enumerate(rows):
            if row[c] is None:
                continue
            try:
                data_type, unit, value = _cell_type(row[c])
            except ValueError as problem:
                raise UsageError(f"cell {_column_letters(c)}{r + 2}: {problem}") from None
            kinds.add((data_type, unit))
            converted[r][c] = value
        data_type, unit = _column_type(kinds, header)
        if data_type == partfam.DataType.STRING:
            for r in range(len(rows)):
                if converted[r][c] is not None:
                    converted[r][c] = _text(rows[r][c])
        columns.append(TableColumn(header.strip(), _column_id(header, used), aliases[c], data_type, unit))
    return columns, converted


def _column_type(kinds, header):
    if not kinds:
        return partfam.DataType.STRING, ""
    if len(kinds) == 1:
        return next(iter(kinds))
    numbers = {k for k in kinds if k[0] in (partfam.DataType.REAL, partfam.DataType.INTEGER)}
    units = {unit for _, unit in numbers}
    if numbers == kinds and len(units) == 1:
        return partfam.DataType.REAL, units.pop()
    if len(units) > 1:
        raise UsageError(f"the column {header!r} mixes units ({', '.join(sorted(u or 'none' for u in units))})")
    return partfam.DataType.STRING, ""


def _text(value):
    user = getattr(value, "UserString", None)
    return user if user is not None else str(value)


def _stored(value):
    if isinstance(value, bool):
        return value
    if isinstance(value, float):
        return repr(value)  # the shortest text that reads back as the same number
    return value


def import_sheet(document_path, family_path, sheet_name=None):
    """Reads the design table of the FreeCAD document and writes it as the family FAMILY_PATH:
    one member per configuration, a template naming the document (relative to the family's
    folder) with a user parameter per alias, fed by its column. Returns the family."""
    freecad = load_freecad()
    path = os.path.abspath(document_path)
    if not os.path.isfile(path):
        raise UsageError(f"{document_path}: no such file")
    try:
        document = freecad.openDocument(path, True)
    except TypeError:
        document = freecad.openDocument(path)
    except Exception as error:
        raise UsageError(f"{document_path}: FreeCAD cannot open it: {error}") from error
    try:
        sheet, columns, rows = read_design_table(document, sheet_name)
        family = _make_family(document, path, family_path, sheet, columns, rows)
    finally:
        freecad.closeDocument(document.Name)
    family.save(family_path)
    return family


def _make_family(document, document_path, family_path, sheet, columns, rows):
    family = partfam.Family.from_xml(_SKELETON)
    family.display_name = document.Label
    family.description = f"Configurations of the spreadsheet {sheet.Label} of {os.path.basename(document_path)}"
    table = family.table
    key_weight = 0
    for column in columns:
        added = table.insert_column(column.id)
        added.data_type = column.data_type
        added.unit = column.unit
        added.title = column.header
        if column.alias_sheet is None:
            key_weight += 1
            added.key_weight = key_weight
    for row in rows:
        member = table.insert_member()
        for column, value in zip(columns, row):
            if value is not None:
                table[member, column.id] = _stored(value)

    folder = os.path.dirname(os.path.abspath(family_path))
    template = family.add_template("Template1", os.path.relpath(document_path, folder))
    for column in columns:
        if column.alias_sheet is None:
            continue
        parameter = template.add_parameter(
            column.header,
            sub_object=column.alias_sheet.Name,
            object_type=USER_PARAMETER,
            value_type=_value_type(column.data_type),
            unit_type=column.unit,
        )
        parameter.map_column(column.id)
    return family


def _value_type(data_type):
    return {
        partfam.DataType.REAL: "double",
        partfam.DataType.INTEGER: "integer",
        partfam.DataType.BOOLEAN: "boolean",
    }.get(data_type, "string")
