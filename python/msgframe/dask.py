"""Archives of back-to-back messages as a Dask DataFrame, one row per message.

``read_archives`` first indexes every file on the workers (one sequential pass per file over the
headers and length prefixes, the files in parallel), then cuts each file's messages into
partitions of about ``blocksize`` bytes that start at message boundaries. Each partition task reads
only its own byte range, a batch of at most 4 MiB at a time into the same buffer, and decodes each
batch in C, without the GIL, straight into the partition's columns (``unpack_frame``'s path): beside
the columns it fills, a task holds one batch of bytes, one record and the distinct texts met.

Importing this module needs ``dask[dataframe]`` (Debian: python3-dask, python3-pandas) and, to run
on a cluster, ``distributed`` (python3-distributed); ``import msgframe`` alone needs neither.
"""

from __future__ import annotations

import mmap
import os
import stat
from typing import Iterable, Literal, NamedTuple, Sequence, Union

import dask
import dask.dataframe as dd
import numpy as np
import pandas as pd
from dask.dataframe.io.utils import DataFrameIOFunction
from dask.dataframe.utils import clear_known_categories
from dask.utils import parse_bytes
from fsspec.core import get_fs_token_paths
from fsspec.implementations.local import LocalFileSystem

import msgframe
from msgframe._frame import Texts, check_texts, frame_of

__all__ = ["read_archives", "archive_meta"]

PathLike = Union[str, "os.PathLike[str]"]

# A partition's task reads and decodes its bytes a batch of at most this many at a time (or one
# indexed stretch of messages, when that is longer), into one buffer it keeps.
BATCH_BYTES = 4 << 20

# The index the planning pass keeps holds one offset per this many bytes of blocksize, so that a
# partition ends within a small fraction of blocksize of where it should, and the plan stays small;
# and at most one offset per this many messages.
_PLAN_BYTES_PER_OFFSET = 16384
_PLAN_MOST_EVERY = 2048

# The least blocksize: one largest message (every field at its largest).
SMALLEST_BLOCKSIZE = msgframe._core.MAX_MESSAGE

_SOURCE, _OFFSET = "source", "offset"


# --- the columns -----------------------------------------------------------------------------


class _Member(NamedTuple):
    name: str
    kind: str  # "text", "raw", "integer" or "amount"


def _kind(field_class: int) -> str:
    core = msgframe._core
    kinds = {core.CLASS_INTEGER: "integer", core.CLASS_RAW: "raw", core.CLASS_AMOUNT: "amount"}
    return kinds.get(field_class, "text")


def _members() -> tuple[_Member, ...]:
    """The record's members in field order, with the class that decides each one's column."""
    return tuple(_Member(name, _kind(field_class)) for (name, *_), field_class
                 in zip(msgframe._core.layout(), msgframe._core.FIELD_CLASSES))


_MEMBERS = _members()
_BY_NAME = {m.name: m for m in _MEMBERS}
MEMBER_NAMES = tuple(m.name for m in _MEMBERS)
COLUMNS = (_SOURCE, _OFFSET) + MEMBER_NAMES


def _empty_column(kind: str, texts: str) -> pd.Series:
    if kind == "integer":
        return pd.Series(pd.array([], dtype="Int32"))
    if kind == "amount":
        return pd.Series(np.empty(0, np.float64))
    if kind in ("text", "raw") and texts == "category":
        return pd.Series(pd.Categorical([]))
    return pd.Series(np.empty(0, object))


def archive_meta(columns: Sequence[str] | None = None, texts: Texts = "str") -> pd.DataFrame:
    """The empty frame whose columns and dtypes ``read_archives(columns=columns, texts=texts)``
    gives: ``source`` and ``offset``, then the members named (None: every member), categories
    unknown."""
    check_texts(texts, "read_archives")
    names = _output_columns(columns)
    data = {}
    for name in names:
        if name == _SOURCE:
            data[name] = _empty_column("text", texts)
        elif name == _OFFSET:
            data[name] = pd.Series(np.empty(0, np.int64))
        else:
            data[name] = _empty_column(_BY_NAME[name].kind, texts)
    return clear_known_categories(pd.DataFrame(data, columns=list(names)))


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
    status = os.stat(path)
    if not stat.S_ISREG(status.st_mode):  # read twice below, and a size that means something
        raise OSError(f"read_archives: {path} is not a regular file: a file is indexed, then read "
                      "a partition at a time; unpack_frame reads the bytes of a pipe or a device")
    size = status.st_size
    if size == 0:
        return _FileIndex(path, np.empty(0, np.int64), 0, None)
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        with memoryview(mapped) as data:
            starts, end, fault = msgframe._core.index_prefix(data, every, strict)
            return _FileIndex(path, starts, end, fault)


def _plan_every(blocksize: int) -> int:
    """Of how many messages the planning index keeps one offset."""
    return max(1, min(_PLAN_MOST_EVERY, blocksize // _PLAN_BYTES_PER_OFFSET))


def _batches(starts: np.ndarray, begin: int, stop: int) -> tuple[int, ...]:
    """Where a partition's batches start (from begin), at indexed messages: each batch as many
    indexed stretches as keep it within BATCH_BYTES, and at least one."""
    edges = [begin]
    for start, following in zip(starts[1:], list(starts[2:]) + [stop]):
        if following - edges[-1] > BATCH_BYTES:
            edges.append(int(start))
    return tuple(edge - begin for edge in edges)


def _partitions(plan: _FileIndex, every: int, blocksize: int) -> list[tuple]:
    """Cuts a file's messages into partitions of about blocksize bytes, each starting at an
    indexed message; each partition also gets where its batches start and the most messages it
    can hold."""
    starts, end = plan.starts, plan.end
    if end == 0 or len(starts) == 0:
        return []
    targets = np.arange(blocksize, end, blocksize, dtype=np.int64)
    cuts = np.unique(np.searchsorted(starts, targets))
    cuts = cuts[(cuts > 0) & (cuts < len(starts))]
    bounds = np.concatenate(([0], cuts, [len(starts)]))
    parts = []
    for first, last in zip(bounds[:-1], bounds[1:]):
        begin = int(starts[first])
        stop = int(starts[last]) if last < len(starts) else end
        # the last stretch of a file holds up to `every` messages, the others exactly `every`
        most = int(last - first) * every
        parts.append((plan.path, begin, stop, _batches(starts[first:last], begin, stop), most))
    return parts


# --- reading a partition -------------------------------------------------------------------------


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
    """Reads one partition: (path, start, end, batch starts, most messages) -> pandas
    DataFrame."""

    def __init__(self, names: tuple[str, ...], texts: str = "str"):
        self._names = names
        self._texts = texts

    @property
    def columns(self):
        return list(self._names)

    def project_columns(self, columns):
        if list(columns) == self.columns:
            return self
        return _ReadPartition(_output_columns(columns), self._texts)

    def __call__(self, part) -> pd.DataFrame:
        path, begin, end, batches, most = part
        members = [n for n in self._names if n in _BY_NAME]
        decoder = msgframe._core.PartitionDecoder(members, self._texts, most)
        if end > begin:
            with open(path, "rb", buffering=0) as file:
                file.seek(begin)
                _decode_into(decoder, file, path, begin, end, batches)
        offsets, pieces = decoder.finish()
        leading = {}
        if _SOURCE in self._names:
            leading[_SOURCE] = self._source(path, len(offsets))
        if _OFFSET in self._names:
            leading[_OFFSET] = offsets
        frame = frame_of(pieces, pd, leading)
        names = list(self._names)
        return frame[names] if list(frame.columns) != names else frame

    def _source(self, path: str, rows: int):
        if self._texts == "category":
            return pd.Categorical.from_codes(np.zeros(rows, np.int8), categories=[path])
        paths = np.empty(rows, object)
        paths.fill(path)  # one str for every row (np.full would make one per row)
        return pd.Series(paths, dtype=object, copy=False)


def _decode_into(decoder, file, path: str, begin: int, end: int, batches) -> None:
    """Reads and decodes a partition a batch at a time: each batch's bytes read into the same
    buffer, then decoded into the partition's columns."""
    edges = [begin + b for b in batches] + [end]
    buffer = bytearray(max(hi - lo for lo, hi in zip(edges[:-1], edges[1:])))
    with memoryview(buffer) as whole:
        for lo, hi in zip(edges[:-1], edges[1:]):
            with whole[: hi - lo] as data:
                _read_exactly(file, data, path, lo)
                stop, faulted = decoder.add(data, lo)
                if faulted:
                    try:
                        msgframe._core.unpack_at(data, stop, 0, False)
                    except msgframe.DecodeError as fault:
                        raise _changed(fault, path, lo) from None
                if stop < len(data):  # more messages than the index found there
                    raise _grown(path, lo)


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
    errors: Literal["raise", "stop"] = "raise",
    texts: Texts = "str",
    strict: bool = False,
) -> dd.DataFrame:
    """Every message of the archives ``paths`` (files of back-to-back messages) as a Dask
    DataFrame, one row per message: the files in the order given, each file's rows by offset.

    paths is a path or a list of them; a path with ``*``, ``?`` or ``[`` is a pattern, expanded
    (sorted) as ``dask.dataframe.read_csv`` expands it, and a pattern that matches nothing is an
    ``OSError``. Every worker must read the files under the same paths (a shared mount).

    Columns: ``source`` (the file's path), ``offset`` (int64, where the message starts in its
    file), then ``MsgType``, ``GroupCode``, ``Fld02`` ... ``Fld53``, or with ``columns`` the
    members named (``source`` and ``offset`` always first). Values are those ``unpack`` gives;
    a member a message does not announce is missing. Integer members are nullable ``Int32``,
    amounts ``float64`` (NaN where missing), raw members ``bytes`` of the field's width (None
    where missing); texts and ``source`` by ``texts``: ``"str"`` as ``unpack`` gives them (str,
    or bytes when not UTF-8), ``"bytes"`` always bytes, ``"category"`` pandas categoricals (each
    partition with its own categories, unknown to the frame's dtypes until computed). Selecting
    columns from the frame (``frame[["MsgType", "Fld08"]]``) projects the reader the same way:
    members nobody reads are not decoded into columns.

    How it runs: one task per file indexes it on a worker (the headers and length prefixes
    alone), then each partition of about ``blocksize`` bytes (at least 5916, one largest message;
    an int or a text such as "64MiB") starting at a message is one task, which reads its byte
    range a batch at a time and decodes it in C straight into columns, with ``unpack_frame``'s
    code.

    Faults: a malformed message (a file cut inside a message, a bad length prefix) and, with
    ``strict=True``, a message with a quiet reading (see ``msgframe.unpack``) raises
    ``msgframe.DecodeError`` at once by default (``errors="raise"``), naming the file, with
    ``.offset`` counted from the file's start as ``unpack_from`` on the whole file gives it, and
    ``.partial`` the members of that message read before the fault. With ``errors="stop"`` each
    file is read up to its first fault and the other files in full; the faults are a pandas
    DataFrame with a row per faulty file (``source``, ``offset`` where its rows stop,
    ``message`` how many messages come before the fault, ``field``, ``member``, ``fault_offset``
    and ``error``, the DecodeError) in ``frame.attrs["faults"]``. The frames that projections,
    filters, ``assign``, ``rename`` or ``set_index`` make keep it there; a single column, a
    reduction or a computed result do not, so take the table before those. ``frame.faults`` is
    the same table, on this frame alone.
    """
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    given = [os.fspath(p) for p in paths]
    if not given:
        raise ValueError("read_archives: no paths given")
    if errors not in ("raise", "stop"):
        raise ValueError(f"read_archives: errors must be 'raise' or 'stop', not {errors!r}")
    check_texts(texts, "read_archives")
    if strict is not True and strict is not False:
        raise TypeError(f"read_archives: strict must be True or False, not {type(strict).__name__}")
    size = parse_bytes(blocksize) if isinstance(blocksize, str) else int(blocksize)
    if size < SMALLEST_BLOCKSIZE:
        raise ValueError(
            f"read_archives: blocksize must be at least {SMALLEST_BLOCKSIZE} bytes, the largest "
            f"message, not {blocksize!r}: a partition holds whole messages")
    names = _output_columns(columns)
    paths = _expand(given)
    every = _plan_every(size)

    plans = dask.compute(*[dask.delayed(_index_file, pure=False)(p, every, strict) for p in paths])
    faults = [plan for plan in plans if plan.fault is not None]
    if faults and errors == "raise":
        raise _named(faults[0].fault, faults[0].path)

    parts = [part for plan in plans for part in _partitions(plan, every, size)]
    if not parts:  # no messages at all: one empty partition
        parts = [(paths[0], 0, 0, (), 0)]
    frame = dd.from_map(
        _ReadPartition(names, texts),
        parts,
        meta=archive_meta(columns, texts),
        label="read-archives",
        enforce_metadata=False,
    )
    table = _fault_table(faults)
    frame.attrs["faults"] = table
    frame.faults = table
    return frame


def _expand(paths: list[str]) -> list[str]:
    """The paths with their patterns expanded, as dask.dataframe.read_csv expands them."""
    fs, _, expanded = get_fs_token_paths(paths, mode="rb")
    if not isinstance(fs, LocalFileSystem):
        raise ValueError(f"read_archives: reads files (a shared mount on a cluster), not {paths!r}")
    if not expanded:
        raise OSError(f"read_archives: {paths if len(paths) > 1 else paths[0]} resolved to no "
                      "files")
    return expanded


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
