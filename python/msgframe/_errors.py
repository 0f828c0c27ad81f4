"""The package's exceptions. They are plain Python classes so that they pickle and cross process
boundaries; the extension raises them."""

from __future__ import annotations

from typing import Any, Dict, Optional


class Error(ValueError):
    """A record or message that msgframe refuses."""


class PackError(Error):
    """A record that cannot be packed.

    code is the export's result code, or None for a value refused before packing; member names
    the record member at fault, when one is; index is the record's position in the array that
    pack_array was given (None for pack)."""

    def __init__(self, message: str, code: Optional[int] = None,
                 member: Optional[str] = None, index: Optional[int] = None) -> None:
        super().__init__(message)
        self.code = code
        self.member = member
        self.index = index

    def __reduce__(self) -> Any:
        return (type(self), (str(self), self.code, self.member, self.index))


class DecodeError(Error):
    """A message that cannot be read, or with strict=True one that reads quietly.

    code is UnPackN's result (None for bytes after the message and for a quiet reading); field
    and member name the field at fault (None when the header itself is cut, and for a bitmap
    other than the definition's); offset is where that field starts, its length prefix included,
    counted from the start of the data (where the message starts when its header is cut, 4 bytes
    into it for the bitmap); index is which message of the data it is, from 0; partial holds the
    members read before the fault (from unpack_frame: the DataFrame of the messages before the
    one at fault); reading names the kind of quiet reading that strict refused
    ("lenient_prefix", "lenient_number", "infinite_amount", "text_cut", "other_bitmap"), None
    for a fault."""

    def __init__(self, message: str, code: Optional[int] = None, field: Optional[int] = None,
                 member: Optional[str] = None, offset: Optional[int] = None,
                 index: Optional[int] = None,
                 partial: Optional[Dict[str, Any]] = None,
                 reading: Optional[str] = None) -> None:
        super().__init__(message)
        self.code = code
        self.field = field
        self.member = member
        self.offset = offset
        self.index = index
        self.partial = {} if partial is None else partial
        self.reading = reading

    def __reduce__(self) -> Any:
        return (type(self), (str(self), self.code, self.field, self.member, self.offset,
                             self.index, self.partial, self.reading))


# Tracebacks and pickles name them where users find them: msgframe.DecodeError.
for _error in (Error, PackError, DecodeError):
    _error.__module__ = "msgframe"
del _error
