"""Buffers of back-to-back messages as pandas DataFrames, decoded straight into columns in C."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Literal, Optional, Sequence, Tuple, Union, get_args

from . import _core
from ._errors import DecodeError

if TYPE_CHECKING:
    import pandas

Texts = Literal["str", "bytes", "category"]


def check_texts(texts: str, caller: str) -> None:
    if not isinstance(texts, str):
        raise TypeError(f"{caller}: texts must be a str, not {type(texts).__name__}")
    if texts not in get_args(Texts):
        shown = repr(texts) if len(texts) <= 40 else repr(texts[:40]) + "..."
        raise ValueError(f'{caller}: texts must be "str", "bytes" or "category", not {shown}')


def frame_of(pieces: list, pandas: Any, leading: Optional[dict] = None) -> "pandas.DataFrame":
    """The DataFrame of a column decoder's columns (from ``_core.unpack_frame`` or
    ``PartitionDecoder.finish``) after the leading ones, its arrays taken as they are."""
    data = dict(leading or {})
    rows = None
    for name, kind, values, extra in pieces:
        rows = len(values)
        if kind == "integer":
            data[name] = pandas.arrays.IntegerArray(values, extra)
        elif kind == "amount":
            data[name] = values
        elif kind == "category":
            dtype = pandas.CategoricalDtype(pandas.Index(extra, dtype=object))
            data[name] = pandas.Categorical.from_codes(values, dtype=dtype)
        else:  # object already: a Series keeps pandas from looking for dates in it
            data[name] = pandas.Series(values, dtype=object, copy=False)
    if not data:
        return pandas.DataFrame(index=pandas.RangeIndex(rows or 0))
    # A dict in the columns' order and copy=False: pandas keeps each array as its own block
    # instead of copying same-typed columns into one.
    return pandas.DataFrame(data, copy=False)


def unpack_frame(
    data: Any,
    columns: Optional[Union[str, Sequence[str]]] = None,
    *,
    strict: bool = False,
    texts: Texts = "str",
) -> "pandas.DataFrame":
    """Every message of a buffer of back-to-back messages as a pandas DataFrame, one row per
    message in order, decoded in C straight into the columns, without the GIL.

    data is any bytes-like object. The index, named ``offset``, is where each message starts in
    data (int64). columns names the members to decode, in the order of the frame's columns (a str
    names one); with None the frame has MsgType, GroupCode and every member that at least one
    message announces, in field order. The values are those ``unpack`` gives, and a member a
    message does not announce is missing:

    - integer members are nullable ``Int32`` (``<NA>`` where missing);
    - amounts are ``float64`` in the record's unit (NaN where missing);
    - raw members are ``bytes`` of the field's width, every byte kept (None where missing);
    - texts, by ``texts``: ``"str"`` as ``unpack`` gives them (str when their bytes are UTF-8, else
      bytes), ``"bytes"`` always bytes, ``"category"`` a pandas Categorical of the values as
      ``unpack`` gives them, its categories the distinct values in the order of their bytes (for
      str, Python's order). None (a missing category) where missing.

    Each distinct text is made into one Python object, shared by the rows that hold it. Beside the
    frame, the call holds one record and, per text member, the distinct values met.

    A message the decoder refuses raises ``DecodeError`` as ``iter_unpack`` does: it names the
    message (``.index``, from 0), the field (``.field``, ``.member``) and its offset in data
    (``.offset``); its ``.partial`` is the frame of the messages before it. With ``strict=True``
    a message the decoder reads quietly (a length prefix or number field not all digits, field 19
    cut to its slot, an infinite amount, a bitmap other than the definition's: what ``unpack``'s
    strict refuses) is refused the same way, its ``.reading`` naming the kind of reading.
    """
    import pandas

    check_texts(texts, "unpack_frame")
    if strict is not True and strict is not False:
        raise TypeError(f"strict must be True or False, not {type(strict).__name__}")
    members = [columns] if isinstance(columns, str) else columns
    offsets, pieces, fault = _core.unpack_frame(data, members, texts, strict)
    frame = frame_of(pieces, pandas)
    if not pieces:
        frame = pandas.DataFrame(index=pandas.RangeIndex(len(offsets)))
    frame.index = pandas.Index(offsets, name="offset")
    if fault is not None:
        _raise_fault(data, fault, strict, frame)
    return frame


def _raise_fault(data: Any, fault: Tuple[int, int], strict: bool, partial: Any) -> None:
    """Raises iter_unpack's DecodeError for the message at fault (its start and index), holding
    the frame of the messages before it."""
    start, index = fault
    try:
        _core.unpack_at(data, start, index, strict)
    except DecodeError as error:
        error.partial = partial
        raise error.with_traceback(None) from None
    raise DecodeError(f"message {index + 1} (from byte {start}): the data changed while it was "
                      "read", offset=start, index=index, partial=partial)
