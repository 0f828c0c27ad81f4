"""Archives of back-to-back messages (or of frames) as a Dask DataFrame, one row per message.

``read_archives`` first indexes every file on the workers (one sequential pass per file over the
headers and length prefixes, read a piece of 8 MiB at a time, the files in parallel), then cuts
each file's messages into partitions of about ``blocksize`` bytes that start at message boundaries.
Each partition task reads only its own byte range, a batch of at most 4 MiB at a time into the same
buffer, and decodes each batch in C, without the GIL, straight into the partition's columns
(``unpack_frame``'s path): beside the columns it fills, a task holds one batch of bytes, one record
and the distinct texts met.

Importing this module needs ``dask[dataframe]`` (Debian: python3-dask, python3-pandas) and, to run
on a cluster, ``distributed`` (python3-distributed); ``import msgframe`` alone needs neither.
"""

from __future__ import annotations

import errno
import os
import stat
from typing import Iterable, NamedTuple, Sequence, Union, get_args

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
from msgframe._faults import FaultTable
from msgframe._frame import (FAULT_COLUMNS, Amounts, Errors, Frame, TextsByMember, check_choice,
                             check_flag, fault_table, frame_of, text_forms)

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

# The index pass reads a file this many bytes at a time: beside them it holds a few largest
# messages' worth, so that its memory is bounded whatever the file's size.
INDEX_PIECE_BYTES = 8 << 20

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
COLUMNS = (_SOURCE,) + MEMBER_NAMES


def _empty_column(kind: str, texts: str, amounts: str = "float") -> pd.Series:
    if kind == "integer":
        return pd.Series(pd.array([], dtype="Int32"))
    if kind == "amount":
        if amounts == "units":
            return pd.Series(pd.array([], dtype="Int64"))
        return pd.Series(np.empty(0, np.float64))
    if kind in ("text", "raw") and texts == "category":
        return pd.Series(pd.Categorical([]))
    return pd.Series(np.empty(0, object))


def archive_meta(columns: Sequence[str] | None = None, texts: TextsByMember = "str",
                 amounts: Amounts = "float") -> pd.DataFrame:
    """The empty frame whose columns, dtypes and index ``read_archives(columns=columns,
    texts=texts, amounts=amounts)`` gives: ``source``, then the members named (None: every
    member), categories unknown, indexed by ``offset``."""
    _, forms = text_forms(texts, "read_archives", (_SOURCE,) + MEMBER_NAMES)
    check_choice(amounts, "amounts", get_args(Amounts), "read_archives")
    names = _output_columns(columns)
    data = {}
    for name in names:
        if name == _SOURCE:
            data[name] = _empty_column("text", forms[name])
        else:
            data[name] = _empty_column(_BY_NAME[name].kind, forms[name], amounts)
    meta = pd.DataFrame(data, columns=list(names))
    meta.index = pd.Index(np.empty(0, np.int64), name=_OFFSET)
    return clear_known_categories(meta)


def _output_columns(columns: Sequence[str] | None) -> tuple[str, ...]:
    """source and the members named, in order; offset, the index, may be named and is left out."""
    if columns is None:
        return COLUMNS
    if isinstance(columns, str):
        columns = [columns]
    wanted = []
    for name in columns:
        if name not in COLUMNS and name != _OFFSET:
            raise ValueError(
                f"read_archives: no column {name!r}: the columns are source, MsgType, GroupCode "
                "and Fld02 ... Fld53 (offset is the index)"
            )
        if name not in wanted and name not in (_SOURCE, _OFFSET):
            wanted.append(name)
    return (_SOURCE,) + tuple(wanted)


# --- planning: one index pass per file, on the workers -----------------------------------------


class _Rules(NamedTuple):
    """How every file is read: the walk's rules and the columns' forms."""

    frame: str
    strict: bool
    amounts: str
    errors: str
    strip: bool


class _FileIndex(NamedTuple):
    path: str
    stretches: list  # (starts, end, rows) of each run of rows between faults: int64 starts of
    #                   rows 0, every, 2 * every ... of it, where its last row ends, its rows
    rows: int  # the file's rows
    faults: dict  # the faults table's columns (offsets from the start of the file)


def _index_file(path: str, every: int, rules: _Rules) -> _FileIndex:
    """Indexes one file (run as a task), a piece at a time. A fault does not raise here: the
    file's index then covers the rows the walk kept, and the client decides what the fault
    means."""
    if not stat.S_ISREG(os.stat(path).st_mode):  # read twice, and a size that means something
        raise OSError(f"read_archives: {path} is not a regular file: a file is indexed, then read "
                      "a partition at a time; unpack_frame reads the bytes of a pipe or a device")
    indexer = msgframe._core.ArchiveIndexer(rules.frame, rules.strict, rules.amounts, rules.errors,
                                            every)
    with open(path, "rb", buffering=0) as file:
        buffer = bytearray(INDEX_PIECE_BYTES)
        with memoryview(buffer) as whole:
            while not indexer.ended:
                got = file.readinto(whole)
                if not got:
                    indexer.feed(b"", True)
                    break
                with whole[:got] as piece:
                    indexer.feed(piece, False)
    stretches, faults, rows = indexer.finish()
    return _FileIndex(path, stretches, rows, faults)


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
    """Cuts each run of a file's rows into partitions of about blocksize bytes, each starting at
    an indexed row; each partition also gets where its batches start and the most messages it
    can hold."""
    parts = []
    for starts, end, _rows in plan.stretches:
        targets = np.arange(int(starts[0]) + blocksize, end, blocksize, dtype=np.int64)
        cuts = np.unique(np.searchsorted(starts, targets))
        cuts = cuts[(cuts > 0) & (cuts < len(starts))]
        bounds = np.concatenate(([0], cuts, [len(starts)]))
        for first, last in zip(bounds[:-1], bounds[1:]):
            begin = int(starts[first])
            stop = int(starts[last]) if last < len(starts) else end
            # the last stretch of a run holds up to `every` messages, the others exactly `every`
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
    DataFrame, indexed by offset."""

    def __init__(self, names: tuple[str, ...], texts: TextsByMember, rules: _Rules):
        self._names = names
        self._texts = texts
        self._rules = rules

    @property
    def columns(self):
        return list(self._names)

    def project_columns(self, columns):
        if list(columns) == self.columns:
            return self
        return _ReadPartition(_output_columns(columns), self._texts, self._rules)

    def __call__(self, part) -> pd.DataFrame:
        path, begin, end, batches, most = part
        forms, extra = text_forms(self._texts, "read_archives", (_SOURCE,))
        members = [n for n in self._names if n in _BY_NAME]
        rules = self._rules
        decoder = msgframe._core.PartitionDecoder(members, forms, most, rules.frame, rules.amounts,
                                                  rules.strip)
        if end > begin:
            with open(path, "rb", buffering=0) as file:
                file.seek(begin)
                _decode_into(decoder, file, path, begin, end, batches, rules)
        offsets, pieces = decoder.finish()
        leading = {}
        if _SOURCE in self._names:
            leading[_SOURCE] = self._source(path, len(offsets), extra[_SOURCE])
        frame = frame_of(pieces, pd, leading)
        names = list(self._names)
        if list(frame.columns) != names:
            frame = frame[names]
        frame.index = pd.Index(offsets, name=_OFFSET)
        return frame

    @staticmethod
    def _source(path: str, rows: int, form: str):
        if form == "category":
            return pd.Categorical.from_codes(np.zeros(rows, np.int8), categories=[path])
        paths = np.empty(rows, object)
        paths.fill(path)  # one str for every row (np.full would make one per row)
        return pd.Series(paths, dtype=object, copy=False)


def _decode_into(decoder, file, path: str, begin: int, end: int, batches, rules: _Rules) -> None:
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
                    if rules.frame == "none":
                        try:
                            msgframe._core.unpack_at(data, stop, 0, False, rules.amounts)
                        except msgframe.DecodeError as fault:
                            raise _changed(fault, path, lo) from None
                    raise OSError(f"{path}: the unit at byte {lo + stop} no longer reads as when "
                                  "the file was indexed: the file changed since")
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
    errors: Errors = "raise",
    texts: TextsByMember = "str",
    strict: bool = False,
    amounts: Amounts = "float",
    strip: bool = False,
    frame: Frame = "none",
) -> dd.DataFrame:
    """Every message of the archives ``paths`` (files of back-to-back messages, or of frames with
    ``frame``: "len2", "len4", "ascii4") as a Dask DataFrame, one row per message: the files in
    the order given, each file's rows by offset.

    paths is a path or a list of them; a path with ``*``, ``?`` or ``[`` is a pattern, expanded
    (sorted) as ``dask.dataframe.read_csv`` expands it, and a pattern that matches nothing is an
    ``OSError``. A directory a pattern matches holds no messages: with ``errors="raise"`` it is an
    ``IsADirectoryError`` naming it, with "stop" and "skip" it is left out with a row of kind
    ``not_a_file`` in the faults table. Every worker must read the files under the same paths (a
    shared mount).

    The index, named ``offset`` (int64), is where each message starts in its file (with a
    framing, where its frame's header starts), as ``unpack_frame`` indexes its rows; with
    ``source``, the file's path, it names the message. Columns: ``source``, then ``MsgType``,
    ``GroupCode``, ``Fld02`` ... ``Fld53``, or with ``columns`` the members named (``source``
    always first). Values are those ``unpack_frame`` gives with the same ``texts``, ``amounts``
    and ``strip``; a member a message does not announce is missing. Integer members are nullable
    ``Int32``, amounts ``float64`` (NaN where missing) or with ``amounts="units"`` nullable
    ``Int64`` of whole units, whose sums are exact; raw members ``bytes`` of the field's width
    (None where missing); texts and ``source`` by ``texts`` (one form, or a mapping from member or
    ``source`` to form): ``"str"`` as ``unpack`` gives them (str, or bytes when not UTF-8),
    ``"bytes"`` always bytes, ``"category"`` pandas categoricals (each partition with its own
    categories, unknown to the frame's dtypes until computed). Selecting columns from the frame
    (``frame[["MsgType", "Fld08"]]``) projects the reader the same way: members nobody reads are
    not decoded into columns.

    How it runs: one task per file indexes it on a worker (the headers and length prefixes
    alone, and the quiet readings, a piece of 8 MiB at a time), then each partition of about
    ``blocksize`` bytes (at least 5916, one largest message; an int or a text such as "64MiB")
    starting at a message is one task, which reads its byte range a batch at a time and decodes
    it in C straight into columns, with ``unpack_frame``'s code. Dask's progress bars
    (``dask.diagnostics.ProgressBar``, ``distributed.progress``) follow these tasks.

    Faults: a malformed message (a file cut inside a message, a bad length prefix), a frame at
    fault and, with ``strict=True``, a message with a quiet reading (see ``msgframe.unpack``), or
    with ``amounts="units"`` an amount that travels as no whole number of units, raises
    ``msgframe.DecodeError`` at once by default (``errors="raise"``), naming the file, with
    ``.offset`` counted from the file's start as ``unpack_from`` on the whole file gives it, and
    ``.partial`` the members of that message read before the fault. With ``errors="stop"`` each
    file is read up to its first fault and the other files in full; with ``errors="skip"`` reading
    goes on after each fault as ``unpack_frame``'s does. ``frame.attrs["faults"]`` is a pandas
    DataFrame with ``source`` and then ``unpack_frame``'s columns: a row per fault and per quiet
    reading of a message kept, found by the index pass, offsets from the start of each file. The
    frames that projections, filters, ``assign``, ``rename`` or ``set_index`` make keep it there;
    a single column, a reduction or a computed result do not, so take the table before those.
    ``frame.faults`` is the same table, on this frame alone.
    """
    caller = "read_archives"
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    given = [os.fspath(p) for p in paths]
    if not given:
        raise ValueError("read_archives: no paths given")
    check_choice(errors, "errors", get_args(Errors), caller)
    check_choice(amounts, "amounts", get_args(Amounts), caller)
    check_choice(frame, "frame", get_args(Frame), caller)
    text_forms(texts, caller, (_SOURCE,))
    check_flag(strict, "strict", caller)
    check_flag(strip, "strip", caller)
    size = parse_bytes(blocksize) if isinstance(blocksize, str) else int(blocksize)
    if size < SMALLEST_BLOCKSIZE:
        raise ValueError(
            f"read_archives: blocksize must be at least {SMALLEST_BLOCKSIZE} bytes, the largest "
            f"message, not {blocksize!r}: a partition holds whole messages")
    names = _output_columns(columns)
    files, directories = _expand(given)
    if directories and errors == "raise":
        raise IsADirectoryError(errno.EISDIR, "read_archives: a pattern matched a directory, "
                                "which holds no messages", directories[0])
    every = _plan_every(size)
    rules = _Rules(frame, strict, amounts, errors, strip)

    plans = dask.compute(*[dask.delayed(_index_file, pure=False)(p, every, rules) for p in files])
    if errors == "raise":
        for plan in plans:
            for error in plan.faults["error"]:
                if error is not None:
                    raise _named(error, plan.path)

    parts = [part for plan in plans for part in _partitions(plan, every, size)]
    if not parts:  # no messages at all: one empty partition
        parts = [(files[0] if files else "", 0, 0, (), 0)]
    result = dd.from_map(
        _ReadPartition(names, texts, rules),
        parts,
        meta=archive_meta(columns, texts, amounts),
        label="read-archives",
        enforce_metadata=False,
    )
    table = _fault_table(plans, directories)
    result.attrs["faults"] = table
    result.faults = table
    return result


def _expand(paths: list[str]) -> tuple[list[str], list[str]]:
    """The files among the paths, patterns expanded as dask.dataframe.read_csv expands them, and
    the directories the patterns matched."""
    fs, _, expanded = get_fs_token_paths(paths, mode="rb")
    if not isinstance(fs, LocalFileSystem):
        raise ValueError(f"read_archives: reads files (a shared mount on a cluster), not {paths!r}")
    if not expanded:
        raise OSError(f"read_archives: {paths if len(paths) > 1 else paths[0]} resolved to no "
                      "files")
    named = {os.path.abspath(p) for p in paths}
    directories = [p for p in expanded if os.path.isdir(p)]
    for path in directories:
        if os.path.abspath(path) in named:  # named, not matched: as a missing file is refused
            raise IsADirectoryError(errno.EISDIR, "read_archives: a directory holds no messages",
                                    path)
    files = [p for p in expanded if p not in directories]
    return files, directories


def _fault_table(plans, directories: list[str]) -> pd.DataFrame:
    """The faults of every file in the files' order, with their source, then the directories
    that patterns matched."""
    tables = []
    for plan in plans:
        parts = dict(plan.faults)
        parts["error"] = [None if e is None else _named(e, plan.path) for e in parts["error"]]
        tables.append(fault_table(parts, pd, {"source": plan.path}))
    table = pd.concat(tables, ignore_index=True) if tables else None
    if directories:
        kinds = msgframe._core.FAULT_KINDS
        rows = pd.DataFrame({
            "source": directories,
            "offset": np.zeros(len(directories), np.int64),
            "message": np.zeros(len(directories), np.int64),
            "field": pd.array([None] * len(directories), dtype="Int16"),
            "member": pd.Series([None] * len(directories), dtype=object),
            "fault_offset": np.zeros(len(directories), np.int64),
            "kind": pd.Categorical.from_codes([kinds.index("not_a_file")] * len(directories),
                                              categories=kinds),
            "kept": np.zeros(len(directories), bool),
            "resumed": pd.array([None] * len(directories), dtype="Int64"),
            "dropped": np.zeros(len(directories), np.int64),
            "error": pd.Series([IsADirectoryError(errno.EISDIR, "a pattern matched a directory, "
                                                  "which holds no messages", d)
                                for d in directories], dtype=object),
        })
        table = rows if table is None else pd.concat([table, rows], ignore_index=True)
    if table is None:
        empty = {"source": [], "offset": np.empty(0, np.int64), "message": np.empty(0, np.int64),
                 "field": np.empty(0, np.int16), "fault_offset": np.empty(0, np.int64),
                 "kind": np.empty(0, np.int8), "kept": np.empty(0, bool),
                 "resumed": np.empty(0, np.int64), "dropped": np.empty(0, np.int64),
                 "error": []}
        table = fault_table(empty, pd, {"source": pd.Series([], dtype=object)})
    return FaultTable(table[["source"] + list(FAULT_COLUMNS)])
