#!/usr/bin/env python3
"""Writes examples/HexagonHeadScrew.FCStd, the bundled family's template document, from FreeCAD
primitives: a spreadsheet with the model's parameters, a regular hexagonal prism for the head
and a cylinder for the shank, fused. No chamfers and no thread, so that a member's size and
volume follow from its values alone.

    python3 scripts/make_hexscrew_model.py [OUT.FCStd]

FreeCAD refuses the aliases s and l (they are units: second, litre), so the width across flats
and the length are the aliases s_ and l_; the family's template ties the columns s and l to them.
"""
import os
import sys


def load_freecad():
    """FreeCAD from sys.path, else from where Debian's freecad-python3 installs it."""
    for folder in (None, os.environ.get("PARTFAM_FREECAD_LIB"), "/usr/lib/freecad-python3/lib", "/usr/lib/freecad/lib"):
        if folder:
            sys.path.append(folder)
        try:
            import FreeCAD

            return FreeCAD
        except ImportError:
            continue
    raise SystemExit("FreeCAD is not installed (Debian: apt-get install freecad-python3)")


# Alias, title, value of the first member (M3x10).
PARAMETERS = [
    ("d", "Thread size", "3 mm"),
    ("k", "Head height", "2 mm"),
    ("s_", "Width across flats", "5.5 mm"),
    ("l_", "Length", "10 mm"),
]


def make(path):
    FreeCAD = load_freecad()
    document = FreeCAD.newDocument("HexagonHeadScrew")
    sheet = document.addObject("Spreadsheet::Sheet", "Parameters")
    for row, (alias, title, value) in enumerate(PARAMETERS, start=1):
        sheet.set(f"A{row}", title)
        sheet.set(f"B{row}", "=" + value)
        sheet.setAlias(f"B{row}", alias)

    # A regular hexagon's circumradius is s / sqrt(3); Part's prism puts a corner on the X axis.
    head = document.addObject("Part::Prism", "Head")
    head.Polygon = 6
    head.setExpression("Circumradius", "Parameters.s_ / sqrt(3)")
    head.setExpression("Height", "Parameters.k")

    # A head no wider across its flats than the thread is no screw: the shank then gets no radius,
    # and FreeCAD refuses the recompute.
    shank = document.addObject("Part::Cylinder", "Shank")
    shank.setExpression("Radius", "Parameters.s_ > Parameters.d ? Parameters.d / 2 : 0 mm")
    shank.setExpression("Height", "Parameters.l_")
    shank.setExpression(".Placement.Base.z", "-Parameters.l_")

    screw = document.addObject("Part::MultiFuse", "Screw")
    screw.Shapes = [head, shank]
    document.recompute()
    if not screw.Shape.isValid() or len(screw.Shape.Solids) != 1:
        raise SystemExit("the model did not recompute to one solid")
    document.saveAs(os.path.abspath(path))
    FreeCAD.closeDocument(document.Name)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    make(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "examples", "HexagonHeadScrew.FCStd"))
