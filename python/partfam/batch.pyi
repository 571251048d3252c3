import os
from typing import Any, Iterable, List, Optional, Sequence, Tuple, Union

import pandas

_Path = Union[str, os.PathLike]
# A catalog file, or family files.
_Families = Union[_Path, Iterable[_Path]]

FINDING_COLUMNS: List[str]

def families(catalog: _Path, all: bool = False) -> List[Tuple[str, Optional[str]]]: ...
def evaluate(
    paths: _Families,
    columns: Optional[Sequence[str]] = None,
    strings: Optional[Sequence[_Path]] = None,
    client: Any = None,
    jobs: Optional[int] = None,
    ship: bool = False,
    all: bool = False,
) -> pandas.DataFrame: ...
def check(
    paths: _Families,
    strings: Optional[Sequence[_Path]] = None,
    client: Any = None,
    jobs: Optional[int] = None,
    ship: bool = False,
    all: bool = False,
) -> pandas.DataFrame: ...
