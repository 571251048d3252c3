"""FreeCAD as the host of a family: members built through the family's template document, and
FreeCAD design tables read as families.

FreeCAD's modules are found on ``sys.path``, else in the folders Debian installs them in, else in
the folder ``PARTFAM_FREECAD_LIB`` names (:func:`load_freecad`). Everything here uses the
``partfam`` package's public API only.
"""

from ._host import FreeCADMissing, load_freecad
from .build import BuildError, Builder, MemberFailure, TemplateFeed, UsageError, member_file_name, resolve_template
from .sheet import import_sheet, read_design_table

__all__ = [
    "BuildError",
    "Builder",
    "FreeCADMissing",
    "MemberFailure",
    "TemplateFeed",
    "UsageError",
    "import_sheet",
    "load_freecad",
    "member_file_name",
    "read_design_table",
    "resolve_template",
]
