"""Archives of back-to-back messages as a Dask DataFrame, one row per message.

``read_archives`` first indexes every file on the workers (one sequential pass per file over the
headers and length prefixes, the files in parallel), then cuts each file's messages into
partitions of about ``blocksize`` bytes that start at message boundaries. Each partition task reads
only its own byte range, a batch of messages at a time into the same buffer, decodes each batch
with ``unpack_array``'s C path into the same records and fills its columns from them in C: beside
the columns it fills, a task holds one batch of bytes and of 5920-byte records.

Importing this module needs ``dask[dataframe]`` (Debian: python3-dask, python3-pandas) and, to run
on a cluster, ``distributed`` (python3-distributed); ``import msgframe`` alone needs neither.
"""

from __future__ import annotations

import mmap
import os
from typing import Iterable, NamedTuple, Sequence, Union

import dask
import dask.dataframe as dd
import numpy as np
import pandas as pd
from dask.dataframe.io.utils import DataFrameIOFunction
from dask.utils import parse_bytes

import msgframe

__all__ = ["read_archives", "archive_meta"]

PathLike = Union[str, "os.PathLike[str]"]

# Messages decoded at a time (by unpack_array's C path, into the one record buffer a partition's
# task keeps): at most 2048 (12 MB of records, whatever the messages' sizes) and no more records
# than blocksize holds bytes, but at least 32.
BATCH_MESSAGES = 2048
_FEWEST_BATCH_MESSAGES = 32

# The index the planning pass keeps holds one offset per this many bytes of blocksize, so that a
# partition ends within a small fraction of blocksize of where it should, and the plan stays small.
_PLAN_BYTES_PER_OFFSET = 16384

_SOURCE, _OFFSET = "source", "offset"


# --- the columns -----------------------------------------------------------------------------


class _Member(NamedTuple):
    name: str
    field: int  # the field number: bit field - 1 of the message's bitmap
    kind: str  # "text", "raw", "integer" or "amount"


def _kind(field_class: int) -> str:
    core = msgframe._core
    kinds = {core.CLASS_INTEGER: "integer", core.CLASS_RAW: "raw", core.CLASS_AMOUNT: "amount"}
    return kinds.get(field_class, "text")


def _members() -> tuple[_Member, ...]:
    """The record's members in field order, with the class that decides each one's column."""
    return tuple(
        _Member(name, field, _kind(msgframe._core.FIELD_CLASSES[field]))
        for field, (name, _offset, _size, _class_name, _width) in enumerate(msgframe._core.layout())
    )


_MEMBERS = _members()
_BY_NAME = {m.name: m for m in _MEMBERS}
MEMBER_NAMES = tuple(m.name for m in _MEMBERS)
COLUMNS = (_SOURCE, _OFFSET) + MEMBER_NAMES


def _empty_column(kind: str) -> pd.Series:
    if kind == "integer":
        return pd.Series(pd.array([], dtype="Int32"))
    if kind == "amount":
        return pd.Series(np.empty(0, np.float64))
    return pd.Series(np.empty(0, object))


def archive_meta(columns: Sequence[str] | None = None) -> pd.DataFrame:
    """The empty frame whose columns and dtypes ``read_archives`` gives for ``columns``."""
    names = _output_columns(columns)
    data = {}
    for name in names:
        if name == _SOURCE:
            data[name] = pd.Series(np.empty(0, object))
        elif name == _OFFSET:
            data[name] = pd.Series(np.empty(0, np.int64))
        else:
            data[name] = _empty_column(_BY_NAME[name].kind)
    return pd.DataFrame(data, columns=list(names))


def _output_columns(columns: Sequence[str] | None) -> tuple[str, ...]:
    if columns is None:
        return COLUMNS
    if isinstance(columns, str):
        columns = [columns]
    wanted = []
    for name in columns:
        if name not in COLUMNS:
            raise ValueError(
                f"read_archives: no column {name!r}: the columns are source, offset, MsgType, "
                "GroupCode and Fld02 ... Fld53"
            )
        if name not in wanted and name not in (_SOURCE, _OFFSET):
            wanted.append(name)
    return (_SOURCE, _OFFSET) + tuple(wanted)


# --- planning: one index pass per file, on the workers -----------------------------------------


class _FileIndex(NamedTuple):
    path: str
    starts: np.ndarray  # int64: where messages 0, every, 2 * every ... start
    end: int  # where the last message read ends: the file's size, or where a fault stopped it
    fault: object  # the DecodeError that stopped the file (offsets from the start of the file)


def _index_file(path: str, every: int, strict: bool = False) -> _FileIndex:
    """Indexes one file (run as a task). A fault does not raise here: the file's index then
    covers the messages before it, and the client decides what the fault means. With strict a
    message with a quiet reading is a fault."""
    size = os.path.getsize(path)
    if size == 0:
        return _FileIndex(path, np.empty(0, np.int64), 0, None)
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        with memoryview(mapped) as data:
            try:
                return _FileIndex(path, msgframe._core.index(data, every, strict), size, None)
            except msgframe.DecodeError as fault:
                stop = _start_of_faulty_message(data, fault)
                with data[:stop] as good:
                    starts = msgframe.index(good, every=every)
                return _FileIndex(path, starts, stop, fault)


def _start_of_faulty_message(data: memoryview, fault) -> int:
    """Where the message that ``fault`` stopped in starts.

    The bytes before a message start are whole messages, and a prefix that ends inside message k
    fails at message k, so "the prefix of length n fails at message fault.index" holds exactly
    for n past that message's start: search for its edge below fault.offset, which lies inside
    the message.
    """

    def inside(n: int) -> bool:
        with data[:n] as prefix:
            try:
                msgframe.index(prefix, every=1 << 62)
            except msgframe.DecodeError as err:
                return err.index >= fault.index
        return False

    hi = fault.offset  # inside(hi) or hi is the start itself
    if not inside(hi):
        return hi
    step = 64
    lo = max(hi - step, 0)
    while lo > 0 and inside(lo):  # widen until lo is at or before the start
        step *= 2
        lo = max(hi - step, 0)
    while hi - lo > 1:  # not inside(lo), inside(hi)
        mid = (lo + hi) // 2
        if inside(mid):
            hi = mid
        else:
            lo = mid
    return lo


def _plan_every(blocksize: int) -> int:
    """Of how many messages the planning index keeps one offset."""
    return max(1, min(BATCH_MESSAGES, blocksize // _PLAN_BYTES_PER_OFFSET))


def _batch_messages(blocksize: int) -> int:
    """How many messages a partition decodes at a time, at most."""
    fit = blocksize // msgframe._core.RECORD_SIZE
    return max(_FEWEST_BATCH_MESSAGES, min(BATCH_MESSAGES, fit))


def _partitions(plan: _FileIndex, every: int, blocksize: int) -> list[tuple]:
    """Cuts a file's messages into partitions of about blocksize bytes, each starting at an
    indexed message; each partition also gets where its batches of messages start."""
    starts, end = plan.starts, plan.end
    if end == 0 or len(starts) == 0:
        return []
    group = max(1, _batch_messages(blocksize) // every)  # indexed messages per decoding batch
    targets = np.arange(blocksize, end, blocksize, dtype=np.int64)
    cuts = np.unique(np.searchsorted(starts, targets))
    cuts = cuts[(cuts > 0) & (cuts < len(starts))]
    bounds = np.concatenate(([0], cuts, [len(starts)]))
    parts = []
    for first, last in zip(bounds[:-1], bounds[1:]):
        begin = int(starts[first])
        stop = int(starts[last]) if last < len(starts) else end
        batches = starts[first:last:group] - begin
        # the last segment of a file holds up to `every` messages, the others exactly `every`
        capacity = int(last - first) * every
        room = min(capacity, group * every)  # the most messages in one batch
        parts.append((plan.path, begin, stop, tuple(int(b) for b in batches), capacity, room))
    return parts


# --- reading a partition -------------------------------------------------------------------------


class _Columns:
    """One partition's output columns, filled a batch at a time."""

    def __init__(self, members: tuple[_Member, ...], capacity: int):
        self.members = members
        self.size = 0
        self.offsets = np.empty(capacity, np.int64)
        self.values = {}
        self.missing = {}
        for m in members:
            if m.kind == "integer":
                self.values[m.name] = np.empty(capacity, np.int32)
                self.missing[m.name] = np.empty(capacity, bool)
            elif m.kind == "amount":
                self.values[m.name] = np.empty(capacity, np.float64)
            else:
                self.values[m.name] = np.empty(capacity, object)  # None throughout
        # what fill_columns fills, in one pass over each batch of records
        self.specs = [(m.field, self.values[m.name], self.missing.get(m.name)) for m in members]

    def add(self, records: np.ndarray, offsets: np.ndarray, announced: np.ndarray) -> None:
        """Appends a batch: records from unpack_array, the absolute offsets where the messages
        start, and which fields each message announces (64 booleans per message, bit 1 first)."""
        lo, hi = self.size, self.size + len(records)
        self.offsets[lo:hi] = offsets
        msgframe._core.fill_columns(records, announced, lo, self.specs)
        self.size = hi

    def frame(self, source: str, names: tuple[str, ...]) -> pd.DataFrame:
        n = self.size
        data = {}
        for name in names:
            if name == _SOURCE:
                paths = np.empty(n, object)
                paths.fill(source)  # one str for every row (np.full would make one per row)
                data[name] = paths
            elif name == _OFFSET:
                data[name] = self.offsets[:n]
            elif _BY_NAME[name].kind == "integer":
                data[name] = pd.arrays.IntegerArray(self.values[name][:n], self.missing[name][:n])
            elif _BY_NAME[name].kind == "amount":
                data[name] = self.values[name][:n]
            else:  # object already: no looking for dates in it
                data[name] = pd.Series(self.values[name][:n], dtype=object, copy=False)
        # a dict in the columns' order and no columns=: pandas then takes the arrays as they are
        return pd.DataFrame(data, copy=False)


def _named(fault, path: str):
    """The DecodeError of a whole file (its offsets count from the file's start), naming the
    file."""
    return msgframe.DecodeError(f"{path}: {fault}", fault.code, fault.field, fault.member,
                                fault.offset, fault.index, fault.partial, fault.reading)


def _changed(fault, path: str, base: int):
    """A fault in bytes that indexed whole: the file changed after read_archives indexed it."""
    offset = None if fault.offset is None else fault.offset + base
    return msgframe.DecodeError(
        f"{path}: the messages from byte {base} no longer read as when the file was indexed "
        f"(offsets from byte {base}): {fault}",
        fault.code, fault.field, fault.member, offset, None, fault.partial, fault.reading)


class _ReadPartition(DataFrameIOFunction):
    """Reads one partition: (path, start, end, batch starts, most messages, most messages in a
    batch) -> pandas DataFrame."""

    def __init__(self, names: tuple[str, ...]):
        self._names = names

    @property
    def columns(self):
        return list(self._names)

    def project_columns(self, columns):
        return _ReadPartition(_output_columns(columns)) if list(columns) != self.columns else self

    def __call__(self, part) -> pd.DataFrame:
        path, begin, end, batches, capacity, room = part
        names = self._names
        members = tuple(_BY_NAME[n] for n in names if n in _BY_NAME)
        out = _Columns(members, capacity)
        if end > begin:
            with open(path, "rb", buffering=0) as file:
                file.seek(begin)
                _decode_into(out, file, path, begin, end, batches, room)
        frame = out.frame(path, names)
        return frame[list(names)] if list(frame.columns) != list(names) else frame


def _decode_into(out: _Columns, file, path: str, begin: int, end: int, batches,
                 room: int) -> None:
    """Reads and decodes a partition a batch at a time into out: each batch's bytes read into the
    same buffer, its messages decoded into the same records."""
    edges = [begin + b for b in batches] + [end]
    buffer = bytearray(max(hi - lo for lo, hi in zip(edges[:-1], edges[1:])))
    records = np.zeros(room, msgframe.RECORD_DTYPE)
    header = np.arange(4, 12)
    with memoryview(buffer) as whole:
        for lo, hi in zip(edges[:-1], edges[1:]):
            with whole[: hi - lo] as data:
                _read_exactly(file, data, path, lo)
                try:
                    offsets = msgframe._core.unpack_into(data, records)
                except msgframe.DecodeError as fault:
                    raise _changed(fault, path, lo) from None
                except ValueError:  # more messages than the index found there
                    raise _grown(path, lo) from None
            if out.size + len(offsets) > len(out.offsets):
                raise _grown(path, lo)
            bitmaps = np.frombuffer(buffer, np.uint8, count=hi - lo)[offsets[:, None] + header]
            announced = np.unpackbits(bitmaps, axis=1).view(bool)
            out.add(records[: len(offsets)], offsets + lo, announced)


def _read_exactly(file, data: memoryview, path: str, at: int) -> None:
    done = 0
    while done < len(data):
        with data[done:] as rest:
            got = file.readinto(rest)
        if not got:
            raise OSError(f"{path}: {len(data)} bytes expected at offset {at}, {done} read: the "
                          "file changed since it was indexed")
        done += got


def _grown(path: str, base: int) -> OSError:
    return OSError(f"{path}: more messages from byte {base} than when the file was indexed: "
                   "the file changed since")


# --- the reader ----------------------------------------------------------------------------------


def read_archives(
    paths: PathLike | Iterable[PathLike],
    *,
    blocksize: int | str = "64MiB",
    columns: Sequence[str] | None = None,
    errors: str = "raise",
    strict: bool = False,
) -> dd.DataFrame:
    """Every message of the archives ``paths`` as a Dask DataFrame, one row per message.

    With ``strict=True`` a message with a quiet reading (see ``msgframe.unpack``) is a fault like
    a malformed one: with ``errors="stop"`` its file's rows end before it. See the README
    ("Archives on Dask") for the columns, the faults and running on a cluster.
    """
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    paths = [os.fspath(p) for p in paths]
    if not paths:
        raise ValueError("read_archives: no paths given")
    if errors not in ("raise", "stop"):
        raise ValueError(f"read_archives: errors must be 'raise' or 'stop', not {errors!r}")
    if strict is not True and strict is not False:
        raise TypeError(f"read_archives: strict must be True or False, not {type(strict).__name__}")
    size = parse_bytes(blocksize) if isinstance(blocksize, str) else int(blocksize)
    if size <= 0:
        raise ValueError(f"read_archives: blocksize must be positive, not {blocksize!r}")
    names = _output_columns(columns)
    every = _plan_every(size)

    plans = dask.compute(*[dask.delayed(_index_file, pure=False)(p, every, strict) for p in paths])
    faults = [plan for plan in plans if plan.fault is not None]
    if faults and errors == "raise":
        raise _named(faults[0].fault, faults[0].path)

    parts = [part for plan in plans for part in _partitions(plan, every, size)]
    if not parts:  # no messages at all: one empty partition
        parts = [(paths[0], 0, 0, (), 0, 0)]
    frame = dd.from_map(
        _ReadPartition(names),
        parts,
        meta=archive_meta(columns),
        label="read-archives",
        enforce_metadata=False,
    )
    frame.faults = _fault_table(faults)
    return frame


def _fault_table(faults: list[_FileIndex]) -> pd.DataFrame:
    rows = [
        {
            "source": plan.path,
            "offset": plan.end,
            "message": plan.fault.index,
            "field": plan.fault.field,
            "member": plan.fault.member,
            "fault_offset": plan.fault.offset,
            "error": _named(plan.fault, plan.path),
        }
        for plan in faults
    ]
    return pd.DataFrame(
        rows, columns=["source", "offset", "message", "field", "member", "fault_offset", "error"]
    ).astype({"offset": np.int64, "message": np.int64, "fault_offset": np.int64})
