import array
import mmap
from typing import Iterator, List, Literal, Mapping, NamedTuple, Optional, Sequence, Tuple, Union

import numpy
import numpy.typing
import pandas

from ._record import Record as Record

Value = Union[str, bytes, int, float]
# Any object with the buffer protocol; these are the ones the type checkers know of.
BytesLike = Union[bytes, bytearray, memoryview, mmap.mmap, array.array[int],
                  numpy.typing.NDArray[numpy.generic]]
Check = Literal["none", "cut", "strict"]
Texts = Literal["str", "bytes", "category"]
Amounts = Literal["float", "units"]
Frame = Literal["none", "len2", "len4", "ascii4"]
Errors = Literal["raise", "stop", "skip"]
# amounts="units" gives int for each amount member
Amount = Union[float, int]

__version__: str
RECORD_DTYPE: numpy.dtype[numpy.void]
RECORD_UNITS_DTYPE: numpy.dtype[numpy.void]

class Error(ValueError): ...

class PackError(Error):
    code: Optional[int]
    member: Optional[str]
    index: Optional[int]
    def __init__(self, message: str, code: Optional[int] = ..., member: Optional[str] = ...,
                 index: Optional[int] = ...) -> None: ...

class DecodeError(Error):
    code: Optional[int]
    field: Optional[int]
    member: Optional[str]
    offset: Optional[int]
    index: Optional[int]
    partial: Union[Record, pandas.DataFrame]  # a frame from unpack_frame
    reading: Optional[str]
    def __init__(self, message: str, code: Optional[int] = ..., field: Optional[int] = ...,
                 member: Optional[str] = ..., offset: Optional[int] = ...,
                 index: Optional[int] = ...,
                 partial: Optional[Union[Record, pandas.DataFrame]] = ...,
                 reading: Optional[str] = ...) -> None: ...

class Definition(NamedTuple):
    type: str
    group: str
    bitmap: bytes
    fields: Tuple[int, ...]

UNPACK_ARRAY_LIMIT: int

class MessageIterator(Iterator[Record]):
    faults: List[DecodeError]
    def __next__(self) -> Record: ...

def pack(record: Mapping[str, object], *, check: Check = ..., amounts: Amounts = ...,
         frame: Frame = ...) -> bytes: ...
def unpack(data: BytesLike, *, strict: bool = ..., amounts: Amounts = ...) -> Record: ...
def unpack_from(data: BytesLike, offset: int = ..., *, strict: bool = ...,
                amounts: Amounts = ...) -> Tuple[Record, int]: ...
def iter_unpack(data: BytesLike, *, strict: bool = ..., amounts: Amounts = ..., frame: Frame = ...,
                errors: Errors = ..., offset: int = ..., length: Optional[int] = ...,
                nrows: Optional[int] = ...) -> MessageIterator: ...
def explain(data: BytesLike) -> str: ...
def catalog() -> List[Definition]: ...
def index(data: BytesLike, *, every: int = ..., frame: Frame = ...
          ) -> numpy.typing.NDArray[numpy.int64]: ...
def record_dtype(amounts: Amounts = ...) -> numpy.dtype[numpy.void]: ...
def unpack_array(
    data: BytesLike, *, strict: bool = ..., limit: int = ...,
) -> Tuple[numpy.typing.NDArray[numpy.void], numpy.typing.NDArray[numpy.int64]]: ...
def pack_array(
    records: numpy.typing.NDArray[numpy.void], *, check: Check = ..., amounts: Amounts = ...,
    frame: Frame = ...,
) -> Tuple[bytes, numpy.typing.NDArray[numpy.int64]]: ...
def unpack_frame(
    data: BytesLike,
    columns: Optional[Union[str, Sequence[str]]] = ...,
    *,
    strict: bool = ...,
    texts: Union[Texts, Mapping[str, Texts]] = ...,
    amounts: Amounts = ...,
    strip: bool = ...,
    frame: Frame = ...,
    errors: Errors = ...,
    offset: int = ...,
    length: Optional[int] = ...,
    nrows: Optional[int] = ...,
) -> pandas.DataFrame: ...
