"""msgframe for Python: pack, unpack, explain and bulk-decode bitmap-framed messages.

Records are dicts keyed by member name (MsgType, GroupCode, Fld02 ... Fld53): texts are str when
their bytes are UTF-8 and bytes otherwise, raw fields bytes of their width, integer fields int,
amounts float in the record's unit. NumPy is needed only by RECORD_DTYPE, unpack_array and
pack_array (and index, which returns an array).

Every function that reads messages takes strict=: with strict=True a message that the decoder
reads quietly (a length prefix or number field not all digits, field 19 cut to its slot, a text
holding a NUL byte, an infinite amount, a bitmap other than the definition's: what explain marks
with a note) is refused with a DecodeError, as a malformed one is. pack and pack_array take
check=: "none" packs exactly as Pack does, "cut" (the default) also refuses what would not travel
as the record holds it (a value the message would carry as other digits, a member the definition
does not carry), "strict" also an amount the message would carry rounded.

amounts="units" (unpack, unpack_from, iter_unpack, unpack_frame, pack, pack_array and the Dask
reader) gives and takes amounts as int, the whole units they travel as (hundredths,
ten-thousandths, whole numbers for Fld04), exactly. frame= ("none", "len2", "len4", "ascii4")
reads and writes each message behind a header that counts its bytes, as the tool's --frame."""

from __future__ import annotations

import operator
from typing import Any, Dict, Iterator, List, NamedTuple, Optional, Tuple, get_args

from . import _core
from ._errors import DecodeError, Error, PackError
from ._frame import Amounts, Errors, Frame, check_choice, check_flag, unpack_frame
from ._record import Record

__all__ = [
    "Definition", "DecodeError", "Error", "PackError", "RECORD_DTYPE", "RECORD_UNITS_DTYPE",
    "Record", "catalog", "explain", "index", "iter_unpack", "pack", "pack_array", "record_dtype",
    "unpack", "unpack_array", "unpack_frame", "unpack_from", "UNPACK_ARRAY_LIMIT", "__version__",
]

__version__: str = _core.__version__

# The calls made once a message are the extension's own functions, without a call in Python
# before them.
pack = _core.pack
unpack = _core.unpack
unpack_from = _core.unpack_from


class Definition(NamedTuple):
    """One catalogue row: the pair, its bitmap and the fields with a slot it carries."""

    type: str
    group: str
    bitmap: bytes
    fields: Tuple[int, ...]


def catalog() -> List[Definition]:
    """The catalogue's definitions, in its order."""
    return [Definition(*row) for row in _core.catalog()]


def explain(data: Any) -> str:
    """The text msgframe explain prints for the one message data holds: the header, the
    catalogue's verdict, every field with its bytes and value and a note under each reading the
    format makes quietly, then where it ends or its fault."""
    return _core.explain(data)


def iter_unpack(data: Any, *, strict: bool = False, amounts: str = "float", frame: str = "none",
                errors: str = "raise", offset: int = 0, length: Optional[int] = None,
                nrows: Optional[int] = None) -> Iterator[Dict[str, Any]]:
    """Every message of a buffer of back-to-back messages (or of frames, with frame), in order;
    strict and amounts as for unpack. offset and length read only data[offset:offset + length]
    (length None: to the end), nrows at most that many messages.

    A fault raises DecodeError when the iteration reaches it (errors="raise"). With
    errors="stop" the iteration ends before it, with "skip" it goes on after it as unpack_frame's
    does; the iterator's faults attribute lists the DecodeError of each fault passed over."""
    caller = "iter_unpack"
    check_flag(strict, "strict", caller)
    check_choice(amounts, "amounts", get_args(Amounts), caller)
    check_choice(frame, "frame", get_args(Frame), caller)
    check_choice(errors, "errors", get_args(Errors), caller)
    size = memoryview(data).nbytes
    start = _checked_offset(offset, size)
    end = size if length is None else start + min(_checked_length(length), size - start)
    return _core.iter_messages(data, start, end, strict, amounts, frame, errors, nrows)


def _integer(value: Any, name: str) -> int:
    if isinstance(value, bool) or not hasattr(type(value), "__index__"):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    return operator.index(value)


def _checked_offset(offset: Any, size: int) -> int:
    offset = _integer(offset, "offset")
    if not 0 <= offset <= size:
        raise ValueError(f"offset {offset} is outside the data's {size} bytes")
    return offset


def _checked_length(length: Any) -> int:
    length = _integer(length, "length")
    if length < 0:
        raise ValueError(f"length must not be negative, not {length}")
    return length


def index(data: Any, *, every: int = 1, frame: str = "none") -> Any:
    """The int64 offsets of every every-th message (the first, every+1-th, ...), found by one
    pass over the headers and length prefixes alone, without the GIL; with a framing, of every
    every-th frame (where its header starts)."""
    return _core.index(data, every, False, frame)


def _record_dtype(units: bool = False) -> Any:
    global _RECORD_DTYPE, _RECORD_UNITS_DTYPE
    if _RECORD_DTYPE is None:
        import numpy

        names, offsets, kinds, units_kinds = [], [], [], []
        for field, (member, offset, size, _, width) in enumerate(_core.layout()):
            names.append(member)
            offsets.append(offset)
            if _core.FIELD_CLASSES[field] == _core.CLASS_INTEGER:
                kinds.append("<i4")
            elif _core.FIELD_CLASSES[field] == _core.CLASS_AMOUNT:
                kinds.append("<f8")
            elif _core.FIELD_CLASSES[field] == _core.CLASS_RAW:
                kinds.append(f"V{width}")  # every byte of the field, trailing zero bytes too
            else:
                kinds.append(f"S{size}")  # every byte of the slot, terminator included
            units_kinds.append("<i8" if kinds[-1] == "<f8" else kinds[-1])
        _RECORD_DTYPE = numpy.dtype({"names": names, "formats": kinds, "offsets": offsets,
                                     "itemsize": _core.RECORD_SIZE})
        _RECORD_UNITS_DTYPE = numpy.dtype({"names": names, "formats": units_kinds,
                                           "offsets": offsets, "itemsize": _core.RECORD_SIZE})
    return _RECORD_UNITS_DTYPE if units else _RECORD_DTYPE


_RECORD_DTYPE = _RECORD_UNITS_DTYPE = None


def record_dtype(amounts: str = "float") -> Any:
    """RECORD_DTYPE, or with amounts="units" the same layout with each amount an int64 of whole
    units (RECORD_UNITS_DTYPE): the records pack_array(amounts="units") takes."""
    check_choice(amounts, "amounts", get_args(Amounts), "record_dtype")
    return _record_dtype(amounts == "units")


def __getattr__(name: str) -> Any:
    if name == "RECORD_DTYPE":
        return _record_dtype()
    if name == "RECORD_UNITS_DTYPE":
        return _record_dtype(True)
    raise AttributeError(f"module 'msgframe' has no attribute {name!r}")


def __dir__() -> List[str]:
    return sorted(set(globals()) | {"RECORD_DTYPE", "RECORD_UNITS_DTYPE"})


# unpack_array's default bound on the records it makes: 1 GiB, about 181000 records.
UNPACK_ARRAY_LIMIT = 1 << 30


def unpack_array(data: Any, *, strict: bool = False,
                 limit: int = UNPACK_ARRAY_LIMIT) -> Tuple[Any, Any]:
    """Every back-to-back message of data decoded in C without the GIL: an array of RECORD_DTYPE
    (zero-filled before decoding) and the int64 offsets where the messages start. strict as for
    unpack. Each message takes a 5920-byte record: when the records would take more than limit
    bytes, msgframe.Error is raised before any is made (index and slices decode such data a part
    at a time)."""
    return _core.unpack_array(data, _record_dtype(), strict, limit)


def pack_array(records: Any, *, check: str = "cut", amounts: str = "float",
               frame: str = "none") -> Tuple[bytes, Any]:
    """The messages of a one-dimensional array of RECORD_DTYPE, packed in C without the GIL,
    back to back (each behind its header, with a framing), and the int64 offsets where they
    start; an array of the same members at other offsets (np.concatenate makes one) is taken as
    RECORD_DTYPE. check as for pack; in a record array every slot exists, so a member the
    definition does not carry is refused when its bytes hold any byte other than zero (the bytes
    outside every member never count). With amounts="units" the array is of RECORD_UNITS_DTYPE:
    each amount an int64 of the whole units it travels as, packed exactly. A refusal is a
    PackError whose index is the record's position."""
    import numpy

    check_choice(amounts, "amounts", get_args(Amounts), "pack_array")
    records, dtype = numpy.asarray(records), _record_dtype(amounts == "units")
    if records.dtype != dtype and _same_members(records.dtype, dtype):
        records = records.astype(dtype)  # np.concatenate packs the members without the gaps
    if records.dtype != dtype or records.ndim != 1:
        name = "RECORD_UNITS_DTYPE" if amounts == "units" else "RECORD_DTYPE"
        raise TypeError(f"pack_array takes a one-dimensional array of msgframe.{name}, "
                        f"not {records.ndim} dimensions of {records.dtype}")
    return _core.pack_array(records, check, amounts, frame)


def _same_members(dtype: Any, record: Any) -> bool:
    """Whether dtype has the record dtype's members, in its order and of its types, at whatever
    offsets."""
    return dtype.names == record.names and all(
        dtype.fields[name][0] == record.fields[name][0] for name in record.names)
