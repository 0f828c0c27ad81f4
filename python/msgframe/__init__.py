"""msgframe for Python: pack, unpack, explain and bulk-decode bitmap-framed messages.

Records are dicts keyed by member name (MsgType, GroupCode, Fld02 ... Fld53): texts are str when
their bytes are UTF-8 and bytes otherwise, raw fields bytes of their width, integer fields int,
amounts float in the record's unit. NumPy is needed only by RECORD_DTYPE, unpack_array and
pack_array (and index, which returns an array)."""

from __future__ import annotations

from typing import Any, Dict, Iterator, List, Mapping, NamedTuple, Tuple

from . import _core
from ._errors import DecodeError, Error, PackError
from ._frame import unpack_frame
from ._record import Record

__all__ = [
    "Definition", "DecodeError", "Error", "PackError", "RECORD_DTYPE", "Record", "catalog",
    "explain",
    "index",
    "iter_unpack", "pack", "pack_array", "unpack", "unpack_array", "unpack_frame", "unpack_from",
    "__version__",
]

__version__: str = _core.__version__


class Definition(NamedTuple):
    """One catalogue row: the pair, its bitmap and the fields with a slot it carries."""

    type: str
    group: str
    bitmap: bytes
    fields: Tuple[int, ...]


def catalog() -> List[Definition]:
    """The catalogue's definitions, in its order."""
    return [Definition(*row) for row in _core.catalog()]


def unpack(data: Any, *, strict: bool = False) -> Dict[str, Any]:
    """The record of the one message that data holds; bytes after it are a DecodeError. strict
    also refuses what explain flags: number fields that are not all digits, field 19 cut, infinite
    amounts, a bitmap other than the definition's."""
    return _core.unpack(data, bool(strict))


def explain(data: Any) -> str:
    """The text msgframe explain prints for the one message data holds: the header, the
    catalogue's verdict, every field with its bytes and value and a note under each reading the
    format makes quietly, then where it ends or its fault."""
    return _core.explain(data)


def unpack_from(data: Any, offset: int = 0) -> Tuple[Dict[str, Any], int]:
    """The first message at offset and the offset just after it."""
    return _core.unpack_from(data, offset, 0)


def iter_unpack(data: Any) -> Iterator[Dict[str, Any]]:
    """Every message of a buffer of back-to-back messages, in order."""
    size = memoryview(data).nbytes

    def records() -> Iterator[Dict[str, Any]]:
        offset = index = 0
        while offset < size:
            record, offset = _core.unpack_from(data, offset, index)
            index += 1
            yield record

    return records()


def index(data: Any, *, every: int = 1) -> Any:
    """The int64 offsets of every every-th message (the first, every+1-th, ...), found by one
    pass over the headers and length prefixes alone, without the GIL."""
    return _core.index(data, every)


def _record_dtype() -> Any:
    global _RECORD_DTYPE
    if _RECORD_DTYPE is None:
        import numpy

        names, offsets, kinds = [], [], []
        for member, offset, size, class_name, width in _core.layout():
            names.append(member)
            offsets.append(offset)
            if class_name == "integer":
                kinds.append("<i4")
            elif class_name.startswith("amount"):
                kinds.append("<f8")
            elif class_name == "raw":
                kinds.append(f"V{width}")  # every byte of the field, trailing zero bytes too
            else:
                kinds.append(f"S{size}")  # every byte of the slot, terminator included
        _RECORD_DTYPE = numpy.dtype({"names": names, "formats": kinds, "offsets": offsets,
                                     "itemsize": _core.RECORD_SIZE})
    return _RECORD_DTYPE


_RECORD_DTYPE = None


def __getattr__(name: str) -> Any:
    if name == "RECORD_DTYPE":
        return _record_dtype()
    raise AttributeError(f"module 'msgframe' has no attribute {name!r}")


def __dir__() -> List[str]:
    return sorted(set(globals()) | {"RECORD_DTYPE"})


def unpack_array(data: Any) -> Tuple[Any, Any]:
    """Every back-to-back message of data decoded in C without the GIL: an array of RECORD_DTYPE
    (zero-filled before decoding) and the int64 offsets where the messages start."""
    return _core.unpack_array(data, _record_dtype())


def pack(record: Mapping[str, Any], *, check: str = "cut") -> bytes:
    """The message for a record. check is "none" (exactly as Pack), "cut" (also refuse what the
    message would carry as other digits) or "strict" (also rounding, and members the definition
    does not carry)."""
    return _core.pack(record, check)


def pack_array(records: Any) -> Tuple[bytes, Any]:
    """The messages of a one-dimensional array of RECORD_DTYPE, packed in C without the GIL
    exactly as Pack packs them, back to back, and the int64 offsets where they start."""
    import numpy

    records = numpy.asarray(records)
    if records.dtype != _record_dtype() or records.ndim != 1:
        raise TypeError("pack_array takes a one-dimensional array of msgframe.RECORD_DTYPE, "
                        f"not {records.ndim} dimensions of {records.dtype}")
    return _core.pack_array(numpy.ascontiguousarray(records))
