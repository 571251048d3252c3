"""Finding FreeCAD's Python modules from a plain interpreter."""

import importlib
import os
import sys

# Where Debian's freecad-python3 puts FreeCAD.so (the second is the alternatives link to it).
_DEBIAN_FOLDERS = ("/usr/lib/freecad-python3/lib", "/usr/lib/freecad/lib")


class FreeCADMissing(ImportError):
    """FreeCAD's Python modules cannot be imported."""


def _candidates():
    named = os.environ.get("PARTFAM_FREECAD_LIB")
    if named:
        yield named
    yield from _DEBIAN_FOLDERS


def load_freecad():
    """Imports FreeCAD and its Part module and returns FreeCAD; FreeCADMissing when neither
    sys.path nor the known folders hold them."""
    try:
        return _import()
    except ImportError:
        pass
    tried = []
    for folder in _candidates():
        if not os.path.isfile(os.path.join(folder, "FreeCAD.so")):
            tried.append(folder)
            continue
        if folder not in sys.path:
            sys.path.append(folder)
        try:
            return _import()
        except ImportError as error:
            raise FreeCADMissing(f"FreeCAD in {folder} cannot be imported: {error}") from error
    raise FreeCADMissing(
        "FreeCAD's Python modules are not found: install them (Debian: apt-get install freecad-python3) or "
        f"set PARTFAM_FREECAD_LIB to the folder that holds FreeCAD.so (looked in {', '.join(tried) or 'no folder'})"
    )


def _import():
    freecad = importlib.import_module("FreeCAD")
    importlib.import_module("Part")
    return freecad
