"""errors="skip" and "stop" after damage: the table of damage a capture meets (zeros, inserted
bytes, a changed digit, a cut file, random bytes), the rows kept and the faults recorded, and a
property: every message that lies wholly outside the damaged bytes and is not shadowed by them is
read exactly once, and no row is made of bytes that are neither a message nor damaged."""

from __future__ import annotations

import random
from dataclasses import dataclass, field

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import msgframe
from archives import clean_messages

RUN = 4  # the clean run after which reading goes on (unit_walk.h)
POOL = clean_messages(random.Random(27), 400)


@dataclass
class Damaged:
    """Messages back to back with damage done to them: the bytes, where each message stands in
    them now and which bytes are damaged."""

    data: bytearray
    spans: list  # [start, end, whole] of each message, in the damaged data
    marked: bytearray = field(default_factory=bytearray)  # 1 for each damaged byte

    @classmethod
    def of(cls, messages):
        spans, at = [], 0
        for message in messages:
            spans.append([at, at + len(message), True])
            at += len(message)
        data = bytearray(b"".join(messages))
        return cls(data, spans, bytearray(len(data)))

    def overwrite(self, at: int, new: bytes) -> "Damaged":
        self.data[at:at + len(new)] = new
        self.marked[at:at + len(new)] = b"\1" * len(new)
        return self

    def insert(self, at: int, new: bytes) -> "Damaged":
        self.data[at:at] = new
        self.marked[at:at] = b"\1" * len(new)
        for span in self.spans:
            if span[0] >= at:
                span[0] += len(new)
                span[1] += len(new)
            elif span[1] > at:  # inside the message: it is no longer whole
                span[1] += len(new)
                span[2] = False
        return self

    def cut(self, at: int) -> "Damaged":
        del self.data[at:], self.marked[at:]
        self.spans = [s if s[1] <= at else [s[0], at, False] for s in self.spans if s[0] < at]
        return self

    def clean(self, span) -> bool:
        return span[2] and not any(self.marked[span[0]:span[1]])

    def reachable(self) -> set:
        """The starts of the messages a reader must find: clean, in a run of clean messages back
        to back that starts the data, or holds RUN of them, or ends the data."""
        found, run = set(), []
        for span in self.spans + [None]:
            if span is not None and self.clean(span) and (not run or run[-1][1] == span[0]):
                run.append(span)
                continue
            if run and (run[0][0] == 0 or len(run) >= RUN or run[-1][1] == len(self.data)):
                found |= {s[0] for s in run}
            run = [span] if span is not None and self.clean(span) else []
        return found

    def check(self, offsets, found: bool = True) -> None:  # noqa: C901
        """Every row is a message whole or lies in the damage's reach (damaged bytes, or a message
        that holds some), none twice; with found, every message that must be found is."""
        assert len(offsets) == len(set(offsets)), "a row read twice"
        if found:
            assert self.reachable() <= set(offsets)
        messages = {s[0]: s for s in self.spans}
        damaged = bytearray(self.marked)
        for start, end, _ in self.spans:
            if not self.clean([start, end, True]):
                damaged[start:end] = b"\1" * (end - start)
        ends = list(offsets[1:]) + [None]
        for start, following in zip(offsets, ends):
            span = messages.get(start)
            if span is not None and self.clean(span):
                continue
            stop = span[1] if span else (following if following is not None else len(self.data))
            assert any(damaged[start:max(stop, start + 1)]), f"a row at {start} made of clean bytes"


def rows_of(data, **options):
    frame = msgframe.unpack_frame(bytes(data), [], **options)
    return list(frame.index), frame.attrs["faults"]


def faults_of(table):
    return table[~table["kept"]].reset_index(drop=True)


def three_thousand():
    return [POOL[i % len(POOL)] for i in range(3000)]


# --- the table of damage -------------------------------------------------------------------------


def _zeros(messages):
    damaged = Damaged.of(messages)
    return damaged.overwrite(damaged.spans[20][0] + 7, bytes(4096))


def _inserted(messages):
    damaged = Damaged.of(messages)
    return damaged.insert(damaged.spans[20][0], b"GARBAGE-" * 5)


def _digit(messages):
    """The first digit of a length prefix changed, as a line fault might."""
    damaged = Damaged.of(messages)
    start, end, _ = damaged.spans[20]
    message = bytes(damaged.data[start:end])
    # Fld03 (a 2-digit length) follows the group code and Fld02 in the definitions ending in 1
    at = start + 16 if message[3:4] == b"1" else None
    if at is None:
        pytest.skip("no length prefix at a known place")
    old = damaged.data[at]
    return damaged.overwrite(at, bytes([ord("0") + (old - ord("0") + 3) % 10]))


def _cut(messages):
    damaged = Damaged.of(messages)
    return damaged.cut(damaged.spans[-3][0] + 10)


def _random(messages):
    damaged = Damaged.of(messages)
    rng = random.Random(5)
    return damaged.overwrite(damaged.spans[20][0] + 3, bytes(rng.randrange(256) for _ in range(300)))


DAMAGE = {"zeros": _zeros, "inserted bytes": _inserted, "changed digit": _digit, "cut": _cut,
          "random bytes": _random}


def _messages_with_a_prefix():
    """40 clean messages, message 20 one whose type ends in 1 (it carries Fld03 at offset 16)."""
    with_prefix = [m for m in POOL if m[3:4] == b"1" and msgframe.unpack(m).get("Fld03")]
    rest = [m for m in POOL if m not in with_prefix]
    return rest[:20] + [with_prefix[0]] + rest[20:39]


@pytest.mark.parametrize("strict", [True, False])
@pytest.mark.parametrize("name", DAMAGE)
def test_damage_costs_only_what_it_touches(name, strict):
    damaged = DAMAGE[name](_messages_with_a_prefix())
    offsets, table = rows_of(damaged.data, errors="skip", strict=strict)
    damaged.check(offsets)
    faults = faults_of(table)
    assert len(faults) >= 1 and all(isinstance(e, msgframe.DecodeError) for e in faults["error"])
    if name == "cut":
        assert faults["resumed"].isna().all()
    else:
        # reading went on at the first message after the damage, and found every one after it
        after = min(s for s in damaged.reachable() if s > faults["offset"][0])
        assert faults["resumed"].iloc[-1] == after
        assert all(s in offsets for s, _, _ in damaged.spans if s >= after)
    # iter_unpack gives the same rows and the same faults
    iterator = msgframe.iter_unpack(bytes(damaged.data), errors="skip", strict=strict)
    assert len(list(iterator)) == len(offsets)
    assert [str(e) for e in iterator.faults] == [str(e) for e in faults["error"]]
    # stop: the rows skip keeps before the first fault, the messages before the damage among them
    stopped, stop_table = rows_of(damaged.data, errors="stop", strict=strict)
    (first,) = faults_of(stop_table).itertuples()
    assert first.offset == faults["offset"][0]
    assert stopped == [o for o in offsets if o < first.offset]
    assert {s for s in damaged.reachable() if s < damaged.spans[20][0]} <= set(stopped)


def test_one_bad_byte_costs_one_message():
    messages = three_thousand()
    damaged = Damaged.of(messages)
    damaged.overwrite(damaged.spans[1500][0] + 1, b"\xff")  # the message type
    offsets, table = rows_of(damaged.data, errors="skip", strict=True)
    assert len(offsets) == 2999 and damaged.spans[1500][0] not in offsets
    (fault,) = faults_of(table).itertuples()
    assert (fault.offset, fault.message, fault.resumed) == (
        damaged.spans[1500][0], 1500, damaged.spans[1501][0])
    # by default (raise) it is an error; stop keeps the 1500 rows before it
    with pytest.raises(msgframe.DecodeError):
        msgframe.unpack_frame(bytes(damaged.data), strict=True)
    assert len(rows_of(damaged.data, errors="stop", strict=True)[0]) == 1500


def test_zeros_are_named_rows_without_strict():
    """4104 zero bytes read as 342 messages of no definition: each is named in the faults table,
    as a message type holding NULs and a bitmap that is no definition's."""
    frame = msgframe.unpack_frame(bytes(4104))
    table = frame.attrs["faults"]
    assert len(frame) == 342 and table["kept"].all()
    assert list(table["kind"][:2]) == ["text_nul", "other_bitmap"]
    assert table.groupby("kind", observed=True).size().to_dict() == {"other_bitmap": 342,
                                                                     "text_nul": 342}
    assert list(table["offset"][::2]) == list(frame.index)


@pytest.mark.parametrize("strict", [True, False])
def test_a_misread_message_is_taken_back(strict):
    """A length prefix changed so that the message still reads, cleanly and strictly, five bytes
    into the next one, where the next read fails: stop and skip take the misread row back, for a
    clean run starts inside it, and the rows after it are found."""
    plain = msgframe.pack({"MsgType": "0111", "GroupCode": "01", "Fld02": "OK",
                           "Fld03": "HELLO WORLD 12", "Fld06": "REF"})
    damaged = Damaged.of(POOL[:8] + [plain] + POOL[8:16])
    damaged.overwrite(damaged.spans[8][0] + plain.index(b"14HELLO"), b"19")
    assert msgframe.unpack_from(bytes(damaged.data), damaged.spans[8][0], strict=True)[1] == (
        damaged.spans[9][0] + 5)
    for errors in ("stop", "skip"):
        offsets, table = rows_of(damaged.data, errors=errors, strict=strict)
        damaged.check(offsets, found=errors == "skip")
        fault = faults_of(table).iloc[0]
        assert (fault["offset"], fault["dropped"]) == (damaged.spans[8][0], 1)
        assert offsets[:8] == [s[0] for s in damaged.spans[:8]]
    assert offsets[8:] == [s[0] for s in damaged.spans[9:]]


# --- framed captures -----------------------------------------------------------------------------


def test_framed_captures_resume_at_the_next_header():
    messages = POOL[:30]
    frames = [msgframe.pack(msgframe.unpack(m), check="none", frame="len2") for m in messages]
    starts = [sum(map(len, frames[:i])) for i in range(len(frames))]
    data = bytearray(b"".join(frames))
    data[starts[5] + 2 + 4] ^= 0x01  # a bitmap bit: the message no longer fills its frame
    data[starts[12]:starts[12] + 2] = b"\x00\x00"  # an empty frame: the rest of it is garbage
    offsets, table = rows_of(data, errors="skip", frame="len2", strict=True)
    faults = faults_of(table)
    assert list(faults["offset"][:1]) == [starts[5]] and faults["resumed"][0] == starts[6]
    assert faults["kind"][1] == "frame" and faults["offset"][1] == starts[12]
    assert set(starts) - set(offsets) == {starts[5], starts[12]}
    # a header that names no frame: reading goes on where frames read cleanly again
    data[starts[20]:starts[20] + 2] = b"\xff\xff"
    offsets, table = rows_of(data, errors="skip", frame="len2", strict=True)
    assert set(starts) - set(offsets) == {starts[5], starts[12], starts[20]}
    assert faults_of(table)["resumed"].iloc[-1] == starts[21]


# --- the property --------------------------------------------------------------------------------


def _apply(damaged: Damaged, kind: int, where: float, size: int, seed: int) -> None:
    if not damaged.data:
        return
    at = int(where * (len(damaged.data) - 1))
    rng = random.Random(seed)
    if kind == 0:
        damaged.overwrite(at, bytes(min(size, len(damaged.data) - at)))
    elif kind == 1:
        damaged.insert(at, bytes(rng.randrange(256) for _ in range(size)))
    elif kind == 2:
        digits = [i for i in range(at, min(len(damaged.data), at + 200))
                  if 0x30 <= damaged.data[i] <= 0x39]
        if digits:
            i = digits[0]
            damaged.overwrite(i, bytes([0x30 + (damaged.data[i] - 0x30 + 1 + seed % 9) % 10]))
    elif kind == 3:
        damaged.overwrite(at, bytes(rng.randrange(256) for _ in range(min(size,
                                                                          len(damaged.data) - at))))
    else:
        damaged.cut(at)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(picks=st.lists(st.integers(0, len(POOL) - 1), min_size=1, max_size=60),
       damage=st.lists(st.tuples(st.integers(0, 4), st.floats(0, 1), st.integers(1, 400),
                                 st.integers(0, 1000)), max_size=4),
       strict=st.booleans())
def test_every_message_outside_the_damage_is_read_once(picks, damage, strict):
    damaged = Damaged.of([POOL[i] for i in picks])
    for kind, where, size, seed in damage:
        _apply(damaged, kind, where, size, seed)
    offsets, table = rows_of(damaged.data, errors="skip", strict=strict)
    # Without strict, a message the damage left whole can still be lost when the rows read
    # quietly from the damage run on into it further than the rows held back reach.
    damaged.check(offsets, found=strict)
    faults = faults_of(table)
    assert faults["resumed"].dropna().is_monotonic_increasing


def test_a_long_stretch_of_garbage(tmp_path):
    """Megabytes of garbage are searched a part at a time (a caller between two parts looks for
    signals), and reading still goes on after them, in every reader."""
    import dask

    from msgframe.dask import read_archives

    damaged = Damaged.of(POOL[:10] + POOL[10:20])
    damaged.insert(damaged.spans[10][0], random.Random(1).randbytes(3 << 20))
    offsets, table = rows_of(damaged.data, errors="skip", strict=True)
    assert offsets == [s[0] for s in damaged.spans]
    assert faults_of(table)["resumed"][0] == damaged.spans[10][0]
    iterator = msgframe.iter_unpack(bytes(damaged.data), errors="skip", strict=True)
    assert len(list(iterator)) == 20 and len(iterator.faults) == 1
    path = tmp_path / "garbage.bin"
    path.write_bytes(damaged.data)
    with dask.config.set(scheduler="sync"):
        frame = read_archives(path, errors="skip", strict=True, columns=["MsgType"])
        assert list(frame.compute().index) == offsets
