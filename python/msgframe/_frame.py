"""Buffers of back-to-back messages as pandas DataFrames, decoded straight into columns in C."""

from __future__ import annotations

from typing import (TYPE_CHECKING, Any, Iterable, Literal, Mapping, Optional, Sequence, Tuple,
                    Union, get_args)

from . import _core

if TYPE_CHECKING:
    import pandas

Texts = Literal["str", "bytes", "category"]
Amounts = Literal["float", "units"]
Frame = Literal["none", "len2", "len4", "ascii4"]
Errors = Literal["raise", "stop", "skip"]
TextsByMember = Union[Texts, Mapping[str, Texts]]

_FORMS = {form: number for number, form in enumerate(get_args(Texts))}
_MEMBERS = tuple(slot[0] for slot in _core.layout())

# The faults table's columns, in order (read_archives puts source first).
FAULT_COLUMNS = ("offset", "message", "field", "member", "fault_offset", "kind", "kept",
                 "resumed", "dropped", "error")


def _shown(value: Any) -> str:
    text = repr(value)
    return text if len(text) <= 43 else text[:40] + "..."


def _form(texts: Any, caller: str) -> int:
    if not isinstance(texts, str):
        raise TypeError(f"{caller}: texts must be a str or a mapping of member names to one, not "
                        f"{type(texts).__name__}")
    if texts not in _FORMS:
        raise ValueError(f'{caller}: texts must be "str", "bytes" or "category", not '
                         f"{_shown(texts)}")
    return _FORMS[texts]


def text_forms(texts: Any, caller: str, extra: Iterable[str] = ()) -> Tuple[Tuple[int, ...], dict]:
    """Each member's text form as a number for the column decoder, and the form of each extra
    column named (read_archives' source). texts is one form for every text member, or a mapping
    from member (or extra column) to form, the others "str"."""
    extra = tuple(extra)
    if isinstance(texts, Mapping):
        forms = {}
        for name, form in texts.items():
            if name not in _MEMBERS and name not in extra:
                raise ValueError(f"{caller}: texts names no member {_shown(name)}: the members "
                                 "are MsgType, GroupCode and Fld02 to Fld53")
            forms[name] = _form(form, caller)
        numbers = tuple(forms.get(member, 0) for member in _MEMBERS)
        return numbers, {name: get_args(Texts)[forms.get(name, 0)] for name in extra}
    number = _form(texts, caller)
    return (number,) * len(_MEMBERS), {name: texts for name in extra}


def check_choice(value: Any, name: str, choices: Tuple[str, ...], caller: str) -> None:
    if not isinstance(value, str) or value not in choices:
        words = ", ".join(f'"{c}"' for c in choices[:-1]) + f' or "{choices[-1]}"'
        raise ValueError(f"{caller}: {name} must be {words}, not {_shown(value)}")


def check_flag(value: Any, name: str, caller: str) -> None:
    if value is not True and value is not False:
        raise TypeError(f"{caller}: {name} must be True or False, not {type(value).__name__}")


def categorical(codes: Any, categories: Any, pandas: Any) -> Any:
    """A Categorical of codes known to be in range and of the width pandas keeps them in, and of
    categories known to be distinct texts, made without pandas' checks (a pass over the codes, a
    hash table of every category): they cost more than decoding the column, the more so the more
    distinct values it holds."""
    index = pandas.Index(categories, dtype=object, copy=False)
    fast = getattr(pandas.CategoricalDtype, "_from_fastpath", None)
    simple = getattr(pandas.Categorical, "_simple_new", None)
    if fast is None or simple is None:  # a pandas without them: the checked way
        return pandas.Categorical.from_codes(codes, dtype=pandas.CategoricalDtype(index))
    return simple(codes, fast(index, False))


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
            data[name] = categorical(values, extra, pandas)
        else:  # object already: a Series keeps pandas from looking for dates in it
            data[name] = pandas.Series(values, dtype=object, copy=False)
    if not data:
        return pandas.DataFrame(index=pandas.RangeIndex(rows or 0))
    # A dict in the columns' order and copy=False: pandas keeps each array as its own block
    # instead of copying same-typed columns into one.
    return pandas.DataFrame(data, copy=False)


def fault_table(parts: Mapping[str, Any], pandas: Any,
                leading: Optional[Mapping[str, Any]] = None) -> "pandas.DataFrame":
    """The faults table of a walk's columns (``_core.unpack_frame``, ``ArchiveIndexer``): a row
    per fault and per quiet reading of a row kept, in the order met."""
    import numpy

    field = parts["field"]
    names = numpy.array(_MEMBERS + (None,), dtype=object)
    resumed = parts["resumed"]
    errors = numpy.empty(len(parts["error"]), dtype=object)
    errors[:] = parts["error"]
    columns = dict(leading or {})
    columns.update({
        "offset": parts["offset"],
        "message": parts["message"],
        "field": pandas.arrays.IntegerArray(field.astype(numpy.int16), field < 0),
        "member": pandas.Series(names[field], dtype=object, copy=False),
        "fault_offset": parts["fault_offset"],
        "kind": pandas.Categorical.from_codes(parts["kind"], categories=_core.FAULT_KINDS),
        "kept": parts["kept"],
        "resumed": pandas.arrays.IntegerArray(resumed.astype(numpy.int64), resumed < 0),
        "dropped": parts["dropped"],
        "error": pandas.Series(errors, dtype=object, copy=False),
    })
    from ._faults import FaultTable

    return FaultTable(columns, copy=False)


def unpack_frame(
    data: Any,
    columns: Optional[Union[str, Sequence[str]]] = None,
    *,
    strict: bool = False,
    texts: TextsByMember = "str",
    amounts: Amounts = "float",
    strip: bool = False,
    frame: Frame = "none",
    errors: Errors = "raise",
    offset: int = 0,
    length: Optional[int] = None,
    nrows: Optional[int] = None,
) -> "pandas.DataFrame":
    """Every message of a buffer of back-to-back messages (or of frames, with ``frame``) as a
    pandas DataFrame, one row per message in order, decoded in C straight into the columns,
    without the GIL.

    data is any bytes-like object; ``offset`` and ``length`` read only the bytes
    ``data[offset:offset + length]`` (length None: to the end), ``nrows`` at most that many
    messages. The index, named ``offset``, is where each message starts in data (int64; with a
    framing, where its frame's header starts). columns names the members to decode, in the order
    of the frame's columns (a str names one); with None the frame has MsgType, GroupCode and
    every member that at least one message announces, in field order. The values are those
    ``unpack`` gives, and a member a message does not announce is missing:

    - integer members are nullable ``Int32`` (``<NA>`` where missing);
    - amounts are ``float64`` in the record's unit (NaN where missing), or with
      ``amounts="units"`` nullable ``Int64`` of the whole units they travel as (hundredths,
      ten-thousandths, or whole numbers for Fld04), exactly; an amount whose text is no whole
      number of units ("12.5", "1e3") is then a fault;
    - raw members are ``bytes`` of the field's width, every byte kept (None where missing);
    - texts, by ``texts`` (one form for every text member, or a mapping from member to form, the
      members it does not name "str"): ``"str"`` as ``unpack`` gives them (str when their bytes
      are UTF-8, else bytes), ``"bytes"`` always bytes, ``"category"`` a pandas Categorical of
      the values as ``unpack`` gives them, its categories the distinct values in the order of
      their bytes (for str, Python's order). None (a missing category) where missing. With
      ``strip=True`` the fixed texts (GroupCode, Fld02, Fld06 ...) lose the spaces that fill
      them.

    Each distinct text is made into one Python object, shared by the rows that hold it. Beside the
    frame, the call holds one record and, per text member, the distinct values met.

    ``frame.attrs["faults"]`` is a DataFrame with a row per fault and per quiet reading of a
    message kept (a length prefix or number field not all digits, field 19 cut to its slot, a
    text holding a NUL, an infinite amount, a bitmap other than the definition's: what
    ``explain`` notes), in the order met: ``offset`` (the message's, or where the rows before a
    fault stop), ``message`` (how many rows come before it), ``field``, ``member``,
    ``fault_offset`` (where the field starts), ``kind``, ``kept`` (whether its message is a row),
    ``resumed`` (for a fault with ``errors="skip"``: where reading went on), ``dropped`` (rows
    before the fault taken back) and ``error`` (the fault's DecodeError).

    A message the decoder refuses (and, with ``strict=True``, one with a quiet reading) is a
    fault. With ``errors="raise"`` (the default) it raises ``DecodeError`` as ``iter_unpack``
    does: it names the message (``.index``, from 0), the field (``.field``, ``.member``) and its
    offset in data (``.offset``); its ``.partial`` is the frame of the messages before it. With
    ``errors="stop"`` the frame holds the messages before the first fault, with ``"skip"`` reading
    goes on after each: at the next frame when its header names where that starts, else at the
    next byte from which four messages in a row read cleanly and strictly (or all up to the end of
    data). With both, a message before the fault that such a run shows to be read from the wrong
    place (its length prefix damaged) is no row, nor are those after it.
    """
    import pandas

    caller = "unpack_frame"
    forms, _ = text_forms(texts, caller)
    check_flag(strict, "strict", caller)
    check_flag(strip, "strip", caller)
    check_choice(amounts, "amounts", get_args(Amounts), caller)
    check_choice(frame, "frame", get_args(Frame), caller)
    check_choice(errors, "errors", get_args(Errors), caller)
    members = [columns] if isinstance(columns, str) else columns
    offsets, pieces, faults, fault = _core.unpack_frame(
        data, members, forms, strict, amounts, strip, frame, errors, offset, length, nrows)
    result = frame_of(pieces, pandas)
    if not pieces:
        result = pandas.DataFrame(index=pandas.RangeIndex(len(offsets)))
    result.index = pandas.Index(offsets, name="offset")
    result.attrs["faults"] = fault_table(faults, pandas)
    if fault is not None:
        fault.partial = result
        raise fault.with_traceback(None)
    return result
