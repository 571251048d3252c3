"""Paths and small families shared by the tests."""
import os
from xml.sax.saxutils import quoteattr

EXAMPLES = os.environ.get("PARTFAM_EXAMPLES", os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
HEXSCREW = os.path.join(EXAMPLES, "hexscrew.xml")
HEXSCREW_STRINGS = [os.path.join(EXAMPLES, "hexscrew.en-US.xml"), os.path.join(EXAMPLES, "hexscrew.de-DE.xml")]
CATALOG = os.path.join(EXAMPLES, "catalog.xml")


def column(id, value_type, unit="", formula=""):
    return (
        f'<Column ColumnId={quoteattr(id)} Title={quoteattr(id.upper())} ValueType="{value_type}" '
        f'UnitType="{unit}" ColumnwideValue={quoteattr(formula)} Custom="false" Hidden="false" KeyWeight="0"/>'
    )


def family_xml(columns, rows):
    """columns: column() texts; rows: {row ID: {column ID: cell text}}."""
    body = "".join(
        f"<Row RowId={quoteattr(rid)}>"
        + "".join(f"<Cell ColumnId={quoteattr(c)}>{v}</Cell>" for c, v in cells.items())
        + "</Row>"
        for rid, cells in rows.items()
    )
    return f'<Family><FamilyTable><Columns>{"".join(columns)}</Columns><Rows>{body}</Rows></FamilyTable></Family>'


# One column of each type, a formula chain, and cells that fail in different ways.
TYPED = family_xml(
    [
        column("n", "integer"),
        column("b", "boolean"),
        column("x", "double", "mm"),
        column("s", "string"),
        column("twice", "double", "mm", "{x}*2"),
        column("inches", "double", "in", "{x}"),
        column("loop1", "double", "mm", "{loop2}+1"),
        column("loop2", "double", "mm", "{loop1}+1"),
        column("missing", "double", "mm", "{nothere}+1"),
        column("blank", "double", "mm"),
    ],
    {
        "r1": {"n": "42", "b": "TRUE", "x": "2.5", "s": "hello"},
        "r2": {"n": "2.5", "b": "maybe", "x": "abc", "s": "ünïcødé 𝄞"},
    },
)
