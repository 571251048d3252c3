"""Families of parametric parts: read, evaluate, edit and write them.

The classes live in the compiled extension; integrations are submodules of this package.
"""

from ._partfam import *  # noqa: F401,F403
from ._partfam import __doc__  # noqa: F401
