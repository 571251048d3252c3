"""What the FreeCAD tests share: FreeCAD itself (or the reason the module is skipped), the
command, and the expected solid of a screw."""
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from support import EXAMPLES, HEXSCREW

from partfam.freecad import FreeCADMissing, load_freecad

MODEL = os.path.join(EXAMPLES, "HexagonHeadScrew.FCStd")
CLI = os.environ.get("PARTFAM_FREECAD_CLI")


def require_freecad():
    """FreeCAD, for setUpModule; the skip's reason starts as CTest expects it."""
    try:
        return load_freecad()
    except FreeCADMissing as missing:
        raise unittest.SkipTest(f"FreeCAD is not installed: {missing}") from None


def run(*args):
    command = [CLI] if CLI else [sys.executable, "-m", "partfam.freecad"]
    return subprocess.run(command + [str(a) for a in args], capture_output=True, text=True, timeout=240)


def screw_box_and_volume(d, k, s, l):
    """The bounding box (x0, y0, z0, x1, y1, z1) and volume of the modelled screw: a hexagonal head
    with its corners on the X axis over a cylindrical shank."""
    corner = s / math.sqrt(3)
    box = (-corner, -s / 2, -l, corner, s / 2, k)
    return box, math.sqrt(3) / 2 * s * s * k + math.pi * d * d / 4 * l


class Folder(unittest.TestCase):
    """A test with a folder of its own, holding a copy of the example family and its model."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="partfam-freecad-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.family = os.path.join(self.folder, "hexscrew.xml")
        shutil.copy(HEXSCREW, self.family)
        shutil.copy(MODEL, self.folder)

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def assertSolid(self, shape, d, k, s, l, what=""):
        box, volume = screw_box_and_volume(d, k, s, l)
        bb = shape.BoundBox
        actual = (bb.XMin, bb.YMin, bb.ZMin, bb.XMax, bb.YMax, bb.ZMax)
        for name, got, want in zip(("x0", "y0", "z0", "x1", "y1", "z1"), actual, box):
            self.assertLessEqual(abs(got - want), 1e-6 * max(abs(want), 1.0), f"{what} {name}: {got} != {want}")
        self.assertLessEqual(abs(shape.Volume - volume), 1e-6 * volume, f"{what} volume")
        self.assertEqual(len(shape.Solids), 1, what)
