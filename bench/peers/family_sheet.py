#!/usr/bin/env python3
"""A family table as the spreadsheet a user would keep instead: one row per member, the same
formulas in the cells.

    python3 bench/peers/family_sheet.py FAMILY.xml SHEET.fods
    python3 bench/peers/family_sheet.py --one-cell SHEET.fods    # a sheet of one number

Writes a flat OpenDocument spreadsheet with a header row of RowId and the column IDs, then one
row per member. A column's formula (its ColumnwideValue, or the member's own cell in its place)
becomes the cell's formula, each {ID} a reference to the same member's cell of column ID; "&"
joins texts and "^" raises to a power in both languages, so the text is otherwise the same. A
text that is a number is stored as a number; everything else as text. No cell carries a computed
value, so the spreadsheet computes every formula when it loads the file (the benchmark converts it
to CSV with `soffice --headless --convert-to csv`).

What it does not model: units. A spreadsheet has none, so a formula's numbers are taken as they
stand; this is right for the benchmark's generated family, whose number columns are all in mm
(or without a unit), and wrong for a family that mixes units. A custom column's range
"[min;max;step;default]" becomes its default value; string documents, localized values and
materials are not modelled.
"""

import re
import sys
import xml.etree.ElementTree as ElementTree
from xml.sax.saxutils import escape, quoteattr

NUMBER = re.compile(r"\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$")
REFERENCE = re.compile(r"\{\s*([^{}]*?)\s*\}")
# A formula comes from the family file, so it reaches the spreadsheet only as arithmetic, quoted
# texts, references and a few functions; a formula with any other name (a function that reads a
# web address or another file, say) becomes the text #EvalFailed instead.
QUOTED = re.compile(r'"[^"]*"')
ARITHMETIC = re.compile(r"(\s|\d|[.+\-*/^()&;eE]|\[\.[A-Z]+\d+\]|SQRT|ABS|MIN|MAX|ROUND|PI)*$", re.IGNORECASE)

HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet><table:table table:name="Family">
"""
TAIL = "</table:table></office:spreadsheet></office:body></office:document>\n"


def column_name(index):
    name = ""
    index += 1
    while index:
        index, rest = divmod(index - 1, 26)
        name = chr(ord("A") + rest) + name
    return name


def cell(text, formula=None):
    if formula is not None and not ARITHMETIC.match(QUOTED.sub("", formula)):
        formula, text = None, "#EvalFailed"
    if formula is not None:
        return "<table:table-cell table:formula=%s/>" % quoteattr("of:=" + formula)
    if NUMBER.match(text):
        return '<table:table-cell office:value-type="float" office:value="%s"/>' % text.strip()
    return '<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>' % escape(text)


def write_sheet(family_path, out):
    root = ElementTree.parse(family_path).getroot()
    table = root.find("FamilyTable")
    columns = [(c.get("ColumnId", ""), c.get("ColumnwideValue", ""), c.get("Custom") == "true")
               for c in table.iter("Column")]
    letters = {column_id: column_name(i + 1) for i, (column_id, _, _) in enumerate(columns)}
    out.write(HEAD)
    out.write("<table:table-row>%s</table:table-row>\n" % "".join(
        cell(text) for text in ["RowId"] + [column_id for column_id, _, _ in columns]))
    for number, row in enumerate(table.iter("Row"), start=2):
        cells = {c.get("ColumnId"): c.text or "" for c in row.iter("Cell")}
        line = [cell(row.get("RowId", ""))]
        for column_id, formula, custom in columns:
            text = cells.get(column_id, formula)
            if custom and text.startswith("[") and text.endswith("]"):
                parts = text[1:-1].split(";")
                text = parts[3] if len(parts) > 3 and parts[3].strip() else parts[0]
            if "{" in text:
                line.append(cell(None, REFERENCE.sub(lambda m: "[.%s%d]" % (letters.get(m.group(1), "?"), number),
                                                     text)))
            elif text.strip() and not NUMBER.match(text) and formula and text == formula:
                line.append(cell(None, text))  # a formula of constants only
            else:
                line.append(cell(text))
        out.write("<table:table-row>%s</table:table-row>\n" % "".join(line))
    out.write(TAIL)


def main(argv):
    if len(argv) == 3 and argv[1] == "--one-cell":
        with open(argv[2], "w", encoding="utf-8") as out:
            out.write(HEAD + "<table:table-row>%s</table:table-row>\n" % cell("1") + TAIL)
        return 0
    if len(argv) != 3:
        sys.exit("usage: family_sheet.py FAMILY.xml SHEET.fods | --one-cell SHEET.fods")
    with open(argv[2], "w", encoding="utf-8") as out:
        write_sheet(argv[1], out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
