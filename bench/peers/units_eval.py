#!/usr/bin/env python3
"""A family table evaluated the way a user would script it: pint quantities, one member at a time.

    python3 bench/peers/units_eval.py FAMILY.xml > TABLE.csv
    python3 bench/peers/units_eval.py --tree FAMILY.xml > TABLE.csv   # the whole document at once
    python3 bench/peers/units_eval.py --startup          # imports and the unit registry, nothing read

Reads the family with ElementTree's iterparse (the columns, then each row as it arrives, which
keeps memory to one row), or with --tree as one ElementTree document, and writes what `partfam eval FAMILY.xml --format csv` writes: a header
of RowId and the column IDs, then one line per member. A column's formula is its ColumnwideValue,
with {ID} for the value of column ID in the same member; a member's own cell of the column takes
the formula's place. A number column's formula is evaluated over quantities in each referenced
column's UnitType, and the result is given in the column's own unit with eight significant
digits; a text that already is a number stands as it is. A number written without a unit that is
added to or subtracted from something takes the column's unit ("{D}*2+1" in mm adds 1 mm), as the
tool's expressions read it. A text column's formula joins its "&"-separated pieces, quoted texts
without their quotes. A custom column's range "[min;max;step;default]" gives its default.

What it does not model, none of which the benchmark's generated family uses: string documents and
localized values (the family's own cells are written), material names, decimal commas and ";"
between function arguments, functions beyond + - * / ^ and parentheses (sqrt, abs, min, max, round
and PI are there), the fallback to an evaluation without units, result names for each kind of
failure (every failure is #EvalFailed) and a circular reference's own name.
"""

import ast
import csv
import re
import sys
import xml.etree.ElementTree as ElementTree

import pint

NUMBER = re.compile(r"\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$")
REFERENCE = re.compile(r"\{\s*([^{}]*?)\s*\}")


class Failed(Exception):
    pass


# A formula comes from the file, so only arithmetic on numbers, the references and these names is
# compiled; anything else (attributes, subscripts, other names) fails the cell instead of running.
FUNCTIONS = {"sqrt": lambda x: x ** 0.5, "abs": abs, "min": min, "max": max, "round": round,
             "PI": 3.141592653589793, "pi": 3.141592653589793}
ALLOWED = (ast.Expression, ast.BinOp, ast.UnaryOp, ast.Constant, ast.Name, ast.Load, ast.Call, ast.Add, ast.Sub,
           ast.Mult, ast.Div, ast.Pow, ast.USub, ast.UAdd)


def arithmetic_only(tree, names):
    for node in ast.walk(tree):
        if not isinstance(node, ALLOWED) or isinstance(node, ast.Constant) and type(node.value) not in (int, float) \
                or isinstance(node, ast.Name) and node.id not in FUNCTIONS and node.id not in names \
                or isinstance(node, ast.Call) and (node.keywords or not isinstance(node.func, ast.Name)):
            raise Failed()
    return tree


class BareNumbersTakeTheUnit(ast.NodeTransformer):
    """Gives a bare number the column's unit where it is added or subtracted."""

    def visit_BinOp(self, node):
        self.generic_visit(node)
        if isinstance(node.op, (ast.Add, ast.Sub)):
            node.left, node.right = self._united(node.left), self._united(node.right)
        return node

    @staticmethod
    def _united(operand):
        if isinstance(operand, ast.Constant) and isinstance(operand.value, (int, float)):
            return ast.BinOp(left=operand, op=ast.Mult(), right=ast.Name(id="_unit", ctx=ast.Load()))
        return operand


class Family:
    def __init__(self, ureg):
        self.ureg = ureg
        self.columns = []  # (id, value type, formula, custom)
        self.units = {}
        self.compiled = {}

    def add_column(self, element):
        unit = element.get("UnitType", "")
        self.columns.append((element.get("ColumnId", ""), element.get("ValueType", "string"),
                             element.get("ColumnwideValue", ""), element.get("Custom") == "true"))
        try:
            self.units[self.columns[-1][0]] = self.ureg.Unit(unit) if unit and unit != "ul" else None
        except (pint.errors.PintError, ValueError):
            self.units[self.columns[-1][0]] = Failed  # its formulas fail, its cells stand
        self.by_id = {column[0]: column for column in self.columns}

    def compile(self, formula):
        """The formula as a Python function of the referenced values, made once per text."""
        function = self.compiled.get(formula)
        if function is None:
            names = []

            def name(match):
                names.append(match.group(1))
                return "_r%d" % (len(names) - 1)

            python = REFERENCE.sub(name, formula).replace("^", "**")
            tree = arithmetic_only(ast.parse(python, mode="eval"), {"_r%d" % i for i in range(len(names))})
            tree = ast.fix_missing_locations(BareNumbersTakeTheUnit().visit(tree))
            code = compile(tree, "<formula>", "eval")
            function = self.compiled[formula] = (code, names)
        return function

    def evaluate_row(self, cells):
        values, busy, by_id = {}, set(), self.by_id

        def value(column_id):
            if column_id in values:
                return values[column_id]
            if column_id in busy or column_id not in by_id:
                raise Failed()
            busy.add(column_id)
            _, value_type, formula, custom = by_id[column_id]
            text = cells.get(column_id)
            if text is None:
                text = formula
            if custom and text.startswith("[") and text.endswith("]"):
                parts = text[1:-1].split(";")
                text = parts[3] if len(parts) > 3 and parts[3].strip() else parts[0]
            if value_type == "string":
                result = self.join(text, value)
            elif value_type in ("double", "integer") and text.strip() and not NUMBER.match(text):
                result = self.calculate(text, self.units[column_id], value)
            else:
                result = text
            busy.discard(column_id)
            values[column_id] = result
            return result

        out = []
        for column in self.columns:
            try:
                out.append(value(column[0]))
            except (Failed, pint.errors.PintError, SyntaxError, TypeError, ValueError, ZeroDivisionError):
                busy.clear()
                values[column[0]] = "#EvalFailed"
                out.append("#EvalFailed")
        return out

    def join(self, text, value):
        pieces = []
        for piece in text.split("&"):
            piece = piece.strip()
            if not piece:
                continue
            piece = REFERENCE.sub(lambda m: value(m.group(1)), piece)
            pieces.append(piece.replace('""', "\0").replace('"', "").replace("\0", '"'))
        return "".join(pieces) if pieces else text

    def calculate(self, formula, unit, value):
        if unit is Failed:
            raise Failed()
        code, names = self.compile(formula)
        scope = dict(FUNCTIONS, __builtins__={})
        scope["_unit"] = unit if unit is not None else 1
        for i, referenced in enumerate(names):
            text = value(referenced)
            their_unit = self.units.get(referenced)
            if not NUMBER.match(text) or their_unit is Failed:
                raise Failed()
            scope["_r%d" % i] = self.ureg.Quantity(float(text), their_unit) if their_unit is not None else float(text)
        result = eval(code, scope)
        if isinstance(result, self.ureg.Quantity):
            result = result.m_as(unit) if unit is not None else result.m_as("")
        return "%.8g" % result


def main(argv):
    ureg = pint.UnitRegistry()
    if argv[1:] == ["--startup"]:
        return 0
    tree = argv[1:2] == ["--tree"]
    if len(argv) != 2 + tree:
        sys.exit("usage: units_eval.py [--tree] FAMILY.xml | --startup")
    family = Family(ureg)
    out = csv.writer(sys.stdout, lineterminator="\r\n")

    def write(row):
        cells = {cell.get("ColumnId"): cell.text or "" for cell in row.iter("Cell")}
        out.writerow([row.get("RowId", "")] + family.evaluate_row(cells))

    if tree:
        table = ElementTree.parse(argv[-1]).getroot().find("FamilyTable")
        for column in table.iter("Column"):
            family.add_column(column)
        out.writerow(["RowId"] + [column[0] for column in family.columns])
        for row in table.iter("Row"):
            write(row)
        return 0
    rows = None
    for event, element in ElementTree.iterparse(argv[-1], events=("start", "end")):
        if event == "start":
            if element.tag == "Rows":
                rows = element
                out.writerow(["RowId"] + [column[0] for column in family.columns])
        elif element.tag == "Column" and rows is None:
            family.add_column(element)
        elif element.tag == "Row" and rows is not None:
            write(element)
            rows.clear()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
