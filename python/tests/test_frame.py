"""unpack_frame against the frame built from iter_unpack, on archives of packed records and of
messages with any bitmap and any bytes; projections, faults, the codes' widths, threads, the GIL
and the memory a call takes."""

from __future__ import annotations

import pickle
import random
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import msgframe
from archives import random_archive
from conftest import layout, malformed_messages

SLOTS = layout()  # member -> (offset, size, class name, width)
MEMBERS = list(SLOTS)  # in field order
TEXTS = ["str", "bytes", "category"]


# --- archives ------------------------------------------------------------------------------------


def _any_bytes(rng: random.Random, count: int, pool: list[bytes]) -> bytes:
    """count bytes: digits, signs, blanks, letters, Latin-1, a NUL now and then; or a value of the
    pool (cut or padded to count), so that values repeat."""
    if pool and rng.random() < 0.5:
        return rng.choice(pool)[:count].ljust(count, b" ")
    alphabet = b"0123456789 +-.ABCxyz\xe9\xc3\xa4\x00"
    return bytes(rng.choice(alphabet) for _ in range(count))


def any_message(rng: random.Random, pool: list[bytes]) -> bytes:
    """A whole message of any bitmap (fields without a slot too) and any bytes in its fields: what
    unpack makes of it is the reference."""
    fields = [f for f in range(1, 65) if rng.random() < 0.3]
    bitmap = sum(1 << (64 - f) for f in fields).to_bytes(8, "big")
    parts = [_any_bytes(rng, 4, pool), bitmap]
    for field in fields:
        if field >= len(MEMBERS):
            continue  # no slot: no bytes travel
        _, _, class_name, width = SLOTS[MEMBERS[field]]
        digits = {"2-digit length": 2, "3-digit length": 3}.get(class_name, 0)
        length = rng.choice((0, width, rng.randint(0, width))) if digits else width
        if digits:
            parts.append(str(length).zfill(digits).encode())
        parts.append(_any_bytes(rng, length, pool))
    return b"".join(parts)


def any_archive(rng: random.Random, count: int) -> bytes:
    pool = [_any_bytes(rng, rng.randint(1, 30), []) for _ in range(20)]
    return b"".join(any_message(rng, pool) for _ in range(count))


def mixed_archive(seed: int, count: int) -> bytes:
    rng = random.Random(seed)
    return random_archive(rng, count // 2) + any_archive(rng, count - count // 2)


# --- the reference -------------------------------------------------------------------------------


def _category_key(value):
    return value.encode() if isinstance(value, str) else value


def reference_column(member: str, values: list, texts: str) -> pd.Series:
    class_name = SLOTS[member][2]
    if class_name == "integer":
        return pd.Series(pd.array(values, dtype="Int32"))
    if class_name.startswith("amount"):
        return pd.Series(np.array([np.nan if v is None else v for v in values], np.float64))
    if texts == "str" or (class_name == "raw" and texts == "bytes"):
        return pd.Series(values, dtype=object)
    if texts == "bytes":
        return pd.Series([v.encode() if isinstance(v, str) else v for v in values], dtype=object)
    categories = sorted({v for v in values if v is not None}, key=_category_key)
    return pd.Series(pd.Categorical(values, categories=pd.Index(categories, dtype=object)))


def reference_frame(data: bytes, columns=None, texts: str = "str") -> pd.DataFrame:
    """The frame unpack_frame should give, from iter_unpack and index."""
    records = list(msgframe.iter_unpack(data))
    if columns is None:
        seen = {member for record in records for member in record}
        columns = [m for m in MEMBERS if m in seen or m in ("MsgType", "GroupCode")]
    frame = pd.DataFrame({member: reference_column(member, [r.get(member) for r in records], texts)
                          for member in columns})
    frame.index = pd.Index(msgframe.index(data), name="offset")
    return frame


def assert_same(got: pd.DataFrame, expected: pd.DataFrame) -> None:
    pd.testing.assert_frame_equal(got, expected, check_exact=True)


# --- the frame -----------------------------------------------------------------------------------


@pytest.mark.parametrize("texts", TEXTS)
@pytest.mark.parametrize("seed", range(3))
def test_frame_equals_iter_unpack(seed, texts):
    data = mixed_archive(seed, 1500)
    got = msgframe.unpack_frame(data, texts=texts)
    expected = reference_frame(data, texts=texts)
    assert len(got.columns) > 40  # the hand-made messages reach members no definition carries
    assert_same(got, expected)


def test_filled_records_every_texts(archive):
    data, messages = archive
    for texts in TEXTS:
        assert_same(msgframe.unpack_frame(memoryview(data), texts=texts),
                    reference_frame(data, texts=texts))


@pytest.mark.parametrize("columns", [["Fld08", "MsgType"], ["Fld53", "GroupCode", "Fld22", "Fld53"],
                                     "Fld05", [], ["Fld21", "Fld37", "Fld49", "Fld23"]])
@pytest.mark.parametrize("texts", TEXTS)
def test_columns_are_decoded_as_asked(columns, texts):
    data = random_archive(random.Random(3), 400)  # Fld21 ... Fld23 are in no definition
    got = msgframe.unpack_frame(data, columns, texts=texts)
    wanted = [columns] if isinstance(columns, str) else list(dict.fromkeys(columns))
    assert list(got.columns) == wanted
    assert_same(got, reference_frame(data, wanted, texts))


def test_unknown_member_and_texts():
    with pytest.raises(ValueError, match=r'unknown member "fld05" \(did you mean "Fld05"\?\)'):
        msgframe.unpack_frame(b"", ["MsgType", "fld05"])
    with pytest.raises(TypeError, match="member names are str"):
        msgframe.unpack_frame(b"", [5])
    with pytest.raises(ValueError, match=r'texts must be "str", "bytes" or "category", not \'cat\''):
        msgframe.unpack_frame(b"", texts="cat")
    with pytest.raises(ValueError, match="one text form per member"):
        msgframe._core.unpack_frame(b"", None, (0,), False, "float", False, "none", "raise", 0,
                                    None, None)


@pytest.mark.parametrize("texts", TEXTS)
def test_no_messages(texts):
    got = msgframe.unpack_frame(b"", texts=texts)
    assert list(got.columns) == ["MsgType", "GroupCode"] and len(got) == 0
    assert got.index.name == "offset" and got.index.dtype == np.int64
    assert_same(got, reference_frame(b"", texts=texts))


def test_raw_fields_keep_every_byte():
    definition = next(d for d in msgframe.catalog() if MEMBERS.index("Fld22") in d.fields)
    record = {"MsgType": definition.type, "GroupCode": definition.group,
              "Fld22": b"\x01\x00\x02\x00\x00\x00\x00\x00"}
    message = msgframe.pack(record, check="none")
    got = msgframe.unpack_frame(message * 3, ["Fld22"])
    assert list(got["Fld22"]) == [b"\x01\x00\x02\x00\x00\x00\x00\x00"] * 3


def test_categories_widen_as_pandas_keeps_them():
    """Codes go from int8 to int16 at 127 categories and to int32 at 32767, as pandas keeps them,
    and the values stay right across the change."""
    definition = next(d for d in msgframe.catalog() if MEMBERS.index("Fld10") in d.fields)
    for distinct, width in ((126, np.int8), (127, np.int16), (32766, np.int16),
                            (32767, np.int32)):
        names = [f"T{n:07d}" for n in range(distinct)]
        rows = names + names[::-1][: 2000]
        data = b"".join(msgframe.pack({"MsgType": definition.type, "GroupCode": definition.group,
                                       "Fld10": name}, check="none") for name in rows)
        got = msgframe.unpack_frame(data, ["Fld10"], texts="category")["Fld10"]
        assert got.cat.codes.dtype == width, distinct
        assert len(got.cat.categories) == distinct
        assert list(got.astype(object)) == [n.ljust(20) for n in rows]


def test_texts_share_one_object_per_value():
    data = mixed_archive(4, 600)
    got = msgframe.unpack_frame(data, ["MsgType"])["MsgType"]
    assert len({id(v) for v in got}) == got.nunique()


# --- faults --------------------------------------------------------------------------------------


def _before_fault(data: bytes) -> tuple[msgframe.DecodeError, bytes]:
    """iter_unpack's fault in data and the messages before it."""
    offset = index = 0
    try:
        while True:
            _, offset = msgframe._core.unpack_at(data, offset, index, False)
            index += 1
    except msgframe.DecodeError as error:
        return error, data[:offset]


@pytest.mark.parametrize("name,bad,_", malformed_messages(),
                         ids=lambda v: v if isinstance(v, str) else "")
def test_fault_is_that_of_iter_unpack_with_the_rows_before(name, bad, _):
    good = mixed_archive(5, 120)
    for data in (good + bad, good + bad + good):
        expected, before = _before_fault(data)
        with pytest.raises(msgframe.DecodeError) as caught:
            list(msgframe.iter_unpack(data))
        assert str(caught.value) == str(expected)
        for texts in TEXTS:
            with pytest.raises(msgframe.DecodeError) as raised:
                msgframe.unpack_frame(data, texts=texts)
            error = raised.value
            assert str(error) == str(expected)
            assert (error.code, error.field, error.member, error.offset, error.index) == (
                expected.code, expected.field, expected.member, expected.offset, expected.index)
            assert_same(error.partial, reference_frame(before, texts=texts))
    back = pickle.loads(pickle.dumps(error))
    assert str(back) == str(error) and back.index == error.index
    assert_same(back.partial, error.partial)


def test_fault_in_the_first_message():
    with pytest.raises(msgframe.DecodeError) as raised:
        msgframe.unpack_frame(b"2100\x80", ["Fld05"])
    assert raised.value.index == 0 and raised.value.offset == 0
    assert list(raised.value.partial.columns) == ["Fld05"] and len(raised.value.partial) == 0


# --- threads, the GIL and memory -----------------------------------------------------------------


def test_threads_decoding_at_once():
    datas = [mixed_archive(10 + i, 800) for i in range(4)]
    expected = [msgframe.unpack_frame(d, texts="category") for d in datas]
    results = [None] * 4
    start = threading.Barrier(4)

    def decode(i):
        start.wait()
        results[i] = [msgframe.unpack_frame(datas[i], texts="category") for _ in range(3)]

    threads = [threading.Thread(target=decode, args=(i,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for runs, want in zip(results, expected):
        for got in runs:
            assert_same(got, want)


def test_the_gil_is_released_while_numbers_are_decoded():
    """While another thread decodes, this one keeps running: the longest pause between two of its
    steps is a small part of one call."""
    data = random_archive(random.Random(6), 2000) * 40
    numbers = [m for m in MEMBERS if SLOTS[m][2] == "integer" or SLOTS[m][2].startswith("amount")]
    done = threading.Event()
    took = []

    def decode():
        for _ in range(10):
            started = time.perf_counter()
            msgframe._core.unpack_frame(data, numbers, (0,) * len(MEMBERS), False, "float", False,
                                        "none", "raise", 0, None, None)
            took.append(time.perf_counter() - started)
        done.set()

    worker = threading.Thread(target=decode)
    previous = sys.getswitchinterval()
    sys.setswitchinterval(1e-4)
    try:
        worker.start()
        steps = [time.perf_counter()]
        while not done.is_set():
            steps.append(time.perf_counter())
        worker.join()
    finally:
        sys.setswitchinterval(previous)
    longest = max(b - a for a, b in zip(steps, steps[1:]))
    assert longest < 0.5 * min(took), (longest, min(took))


MEMORY_SCRIPT = textwrap.dedent("""
    import random, resource, sys
    sys.path.insert(0, sys.argv[1])
    import msgframe
    from archives import write_archive, random_messages
    size, texts = int(sys.argv[2]), sys.argv[3]
    rng = random.Random(1)
    path = sys.argv[4]
    write_archive(path, size, rng, random_messages(rng, 3000))
    data = open(path, "rb").read()
    msgframe.unpack_frame(data[:msgframe.index(data, every=300)[1]], texts=texts)  # pandas' own start-up, before the baseline
    def rss():
        with open("/proc/self/status") as status:
            return next(int(l.split()[1]) * 1024 for l in status if l.startswith("VmHWM"))
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")  # VmHWM from now on
    before = rss()
    frame = msgframe.unpack_frame(data, texts=texts)
    print(rss() - before, int(frame.memory_usage(deep=True).sum()), len(frame))
""")


@pytest.mark.parametrize("texts", ["category", "str"])
def test_peak_memory_is_the_frame_and_a_little(tmp_path, texts):
    """In a process of its own: the call's peak beyond what the process held is at most the frame's
    own size (deep) and 16 MiB, on 48 MB of messages."""
    out = subprocess.run(
        [sys.executable, "-c", MEMORY_SCRIPT, str(Path(__file__).parent), str(48 << 20), texts,
         str(tmp_path / "archive.bin")],
        check=True, capture_output=True, text=True, timeout=300, cwd=tmp_path).stdout
    peak, frame, rows = map(int, out.split())
    assert rows > 100000
    assert peak <= frame + (16 << 20), (peak / 2**20, frame / 2**20)
