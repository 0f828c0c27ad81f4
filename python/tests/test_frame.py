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


# --- texts per member, strip, byte ranges --------------------------------------------------------


def test_texts_per_member_and_strip():
    data = mixed_archive(8, 600)
    texts = {"MsgType": "category", "Fld10": "bytes", "Fld22": "category"}
    got = msgframe.unpack_frame(data, ["MsgType", "Fld10", "Fld11", "Fld22"], texts=texts)
    for member, form in [("MsgType", "category"), ("Fld10", "bytes"), ("Fld11", "str"),
                         ("Fld22", "category")]:
        assert_same(got[[member]], reference_frame(data, [member], form))
    # strip: the fixed texts lose their space fill, the others keep every byte
    stripped = msgframe.unpack_frame(data, ["MsgType", "Fld03", "Fld10", "Fld11"], strip=True,
                                     texts={"Fld11": "category"})
    plain = reference_frame(data, ["MsgType", "Fld03", "Fld10", "Fld11"])
    def values(column):
        return [None if v is None or v is np.nan else v for v in column.astype(object)]

    for member in ("Fld10", "Fld11"):
        expected = [v.rstrip(" " if isinstance(v, str) else b" ") if v is not None else None
                    for v in values(plain[member])]
        assert values(stripped[member]) == expected
    assert list(stripped["Fld03"]) == list(plain["Fld03"])
    assert list(stripped["MsgType"]) == list(plain["MsgType"])
    with pytest.raises(ValueError, match="texts names no member 'Fld99'"):
        msgframe.unpack_frame(data, texts={"Fld99": "str"})
    with pytest.raises(ValueError, match='texts must be "str", "bytes" or "category"'):
        msgframe.unpack_frame(data, texts={"Fld10": "cat"})


def test_categories_are_those_pandas_would_make():
    """The categorical made without pandas' checks is the one pandas makes with them."""
    data = random_archive(random.Random(9), 3000)  # texts nearly all distinct
    got = msgframe.unpack_frame(data, ["Fld38", "Fld50", "MsgType"], texts="category")
    for member in got.columns:
        column = got[member]
        checked = pd.Categorical(column.astype(object), categories=list(column.cat.categories))
        assert column.cat.categories.is_unique and not column.cat.categories.hasnans
        assert (column.cat.codes.to_numpy() == checked.codes).all()


def test_byte_ranges_and_nrows():
    data = mixed_archive(12, 400)
    offsets = list(msgframe.index(data))
    whole = msgframe.unpack_frame(data)
    a, b = offsets[100], offsets[250]
    part = msgframe.unpack_frame(data, offset=a, length=b - a)
    assert list(part.index) == offsets[100:250]  # offsets still count from data's start
    assert_same(part, whole.loc[offsets[100:250], list(part.columns)])
    assert list(msgframe.unpack_frame(data, offset=a, nrows=7).index) == offsets[100:107]
    assert len(msgframe.unpack_frame(data, nrows=0)) == 0
    records = list(msgframe.iter_unpack(data, offset=a, length=b - a))
    assert records == list(msgframe.iter_unpack(data))[100:250]
    assert len(list(msgframe.iter_unpack(data, nrows=3))) == 3
    # a range that cuts a message is a fault where it ends
    with pytest.raises(msgframe.DecodeError, match=f"from byte {offsets[249]}"):
        msgframe.unpack_frame(data, offset=a, length=b - a - 1)
    for bad, words in [({"offset": -1}, "outside the data"), ({"offset": len(data) + 1},
                       "outside the data"), ({"length": -1}, "must not be negative"),
                       ({"nrows": -2}, "must not be negative")]:
        with pytest.raises(ValueError, match=words):
            msgframe.unpack_frame(data, **bad)
        with pytest.raises(ValueError, match=words):
            list(msgframe.iter_unpack(data, **bad))


# --- frames ----------------------------------------------------------------------------------


FRAMINGS = ["len2", "len4", "ascii4"]


@pytest.mark.parametrize("framing", FRAMINGS)
def test_frames_read_as_the_messages_behind_them(framing, archive):
    data, messages = archive
    records = [msgframe.unpack(m) for m in messages]
    frames = b"".join(msgframe.pack(r, check="none", frame=framing) for r in records)
    size = 2 if framing == "len2" else 4
    starts = list(np.cumsum([0] + [size + len(m) for m in messages[:-1]]))
    assert list(msgframe.index(frames, frame=framing)) == starts
    assert list(msgframe.index(frames, frame=framing, every=5)) == starts[::5]
    assert list(msgframe.iter_unpack(frames, frame=framing)) == records
    got = msgframe.unpack_frame(frames, frame=framing)
    assert list(got.index) == starts
    assert_same(got.reset_index(drop=True), reference_frame(data).reset_index(drop=True))
    packed, offsets = msgframe.pack_array(msgframe.unpack_array(data)[0], check="none",
                                          frame=framing)
    assert packed == frames and list(offsets) == starts
    header = frames[:size]
    count = int(header) if framing == "ascii4" else int.from_bytes(header, "big")
    assert count == len(messages[0])


def test_frame_faults_in_the_tools_words():
    good = msgframe.pack({"MsgType": "2100", "GroupCode": "01"}, frame="len2")
    message = good[2:]
    # the frame, the words after the title; reading goes on at the frame after it, which its
    # header names or (the last) a clean run finds
    cases = [
        (b"\x00\x00", "its len2 header announces 0 bytes: the frame holds no message"),
        (b"\x00\x3c" + message + b"xx", "its len2 header announces 60 bytes, more than the "
         "message takes: 2 bytes after the end of the message at byte"),
        (b"\x00\x30" + message[:48], "its len2 header announces 48 bytes, fewer than the "
         "message takes: the message ends at byte"),
        (b"\xff\xff" + message, "its len2 header ff ff announces 65535 bytes, more than any "
         "message takes (5916); where the next message starts is unknown"),
    ]
    for frame, words in cases:
        data = good + frame + good
        with pytest.raises(msgframe.DecodeError) as caught:
            msgframe.unpack_frame(data, frame="len2")
        error = caught.value
        assert str(error).startswith(f"message 2 (from byte {len(good) + 2}): {words}"), str(error)
        assert error.index == 1 and len(error.partial) == 1
        skipped = msgframe.unpack_frame(data, frame="len2", errors="skip")
        faults = skipped.attrs["faults"]
        assert list(skipped.index) == [0, len(good) + len(frame)]
        assert faults["resumed"][0] == len(good) + len(frame)
        assert faults["kind"][0] in ("frame", "malformed")
    with pytest.raises(msgframe.DecodeError, match="its ascii4 header \"00x9\" is not 4 decimal"):
        msgframe.unpack_frame(b"00x9" + message, frame="ascii4")
    with pytest.raises(ValueError, match='frame must be "none", "len2", "len4" or "ascii4"'):
        msgframe.unpack_frame(b"", frame="len3")
