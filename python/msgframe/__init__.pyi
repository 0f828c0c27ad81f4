from typing import Any, Dict, Iterator, List, Mapping, NamedTuple, Optional, Tuple, Union

import numpy
import numpy.typing

Value = Union[str, bytes, int, float]
Record = Dict[str, Value]
BytesLike = Union[bytes, bytearray, memoryview, Any]

__version__: str
RECORD_DTYPE: numpy.dtype[numpy.void]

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
    partial: Dict[str, Value]
    reading: Optional[str]
    def __init__(self, message: str, code: Optional[int] = ..., field: Optional[int] = ...,
                 member: Optional[str] = ..., offset: Optional[int] = ...,
                 index: Optional[int] = ..., partial: Optional[Dict[str, Value]] = ...,
                 reading: Optional[str] = ...) -> None: ...

class Definition(NamedTuple):
    type: str
    group: str
    bitmap: bytes
    fields: Tuple[int, ...]

UNPACK_ARRAY_LIMIT: int

def pack(record: Mapping[str, object], *, check: str = ...) -> bytes: ...
def unpack(data: BytesLike, *, strict: bool = ...) -> Record: ...
def unpack_from(data: BytesLike, offset: int = ..., *, strict: bool = ...) -> Tuple[Record, int]: ...
def iter_unpack(data: BytesLike, *, strict: bool = ...) -> Iterator[Record]: ...
def explain(data: BytesLike) -> str: ...
def catalog() -> List[Definition]: ...
def index(data: BytesLike, *, every: int = ...) -> numpy.typing.NDArray[numpy.int64]: ...
def unpack_array(
    data: BytesLike, *, strict: bool = ..., limit: int = ...,
) -> Tuple[numpy.typing.NDArray[numpy.void], numpy.typing.NDArray[numpy.int64]]: ...
def pack_array(
    records: numpy.typing.NDArray[numpy.void], *, check: str = ...,
) -> Tuple[bytes, numpy.typing.NDArray[numpy.int64]]: ...
