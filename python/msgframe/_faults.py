"""The faults table's class, apart from the rest so that ``import msgframe`` needs no pandas."""

from __future__ import annotations

from typing import Any

import pandas


class FaultTable(pandas.DataFrame):
    """A faults table (see msgframe.unpack_frame): a DataFrame whose == with another faults table
    is whether the two are equal, a bool. pandas compares the attrs of the frames it concatenates
    (and keeps them only when they are the same) with ==, which between two plain DataFrames is a
    frame of cells, not an answer; so frames that hold their faults in attrs concatenate. What
    its methods make (a selection, a copy) is a plain DataFrame."""

    def __eq__(self, other: Any) -> Any:
        if isinstance(other, FaultTable):
            return self.equals(other)
        return super().__eq__(other)

    def __ne__(self, other: Any) -> Any:
        if isinstance(other, FaultTable):
            return not self.equals(other)
        return super().__ne__(other)

    __hash__ = None  # type: ignore[assignment]
