"""The package's exceptions. They are plain Python classes so that they pickle and cross process
boundaries; the extension raises them."""

from __future__ import annotations

from typing import Any, Dict, Optional


class Error(ValueError):
    """A record or message that msgframe refuses."""


class PackError(Error):
    """A record that cannot be packed.

    code is the export's result code, or None for a value refused before packing; member names
    the record member at fault, when one is."""

    def __init__(self, message: str, code: Optional[int] = None,
                 member: Optional[str] = None) -> None:
        super().__init__(message)
        self.code = code
        self.member = member

    def __reduce__(self) -> Any:
        return (type(self), (str(self), self.code, self.member))


class DecodeError(Error):
    """A message that cannot be read.

    code is UnPackN's result (None for bytes after the message); field and member name the field
    at fault (None when the header itself is cut); offset is where that field starts, counted
    from the start of the data (where the message starts when its header is cut); index is which
    message of the data it is, from 0; partial holds the members read before the fault."""

    def __init__(self, message: str, code: Optional[int] = None, field: Optional[int] = None,
                 member: Optional[str] = None, offset: Optional[int] = None,
                 index: Optional[int] = None,
                 partial: Optional[Dict[str, Any]] = None) -> None:
        super().__init__(message)
        self.code = code
        self.field = field
        self.member = member
        self.offset = offset
        self.index = index
        self.partial = {} if partial is None else partial

    def __reduce__(self) -> Any:
        return (type(self), (str(self), self.code, self.field, self.member, self.offset,
                             self.index, self.partial))


# Tracebacks and pickles name them where users find them: msgframe.DecodeError.
for _error in (Error, PackError, DecodeError):
    _error.__module__ = "msgframe"
del _error
