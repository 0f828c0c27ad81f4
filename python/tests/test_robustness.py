"""What no input may do: crash the interpreter, put the caller's data into an error's text, or
hold Ctrl-C off for the length of a bulk call (unpack_frame's among them); one rule for bools and
NumPy scalars; the bound on unpack_array's records."""

import collections.abc
import os
import signal
import threading
import time

import numpy as np
import pytest

import msgframe
from conftest import KeysAndItems

PAIR = {"MsgType": "2100", "GroupCode": "01"}  # carries Fld05, Fld07 (integers), Fld10, Fld11
AMOUNTS = {"MsgType": "2101", "GroupCode": "05"}  # carries Fld08 (hundredths), Fld09 (integer)
GOOD = msgframe.pack({**PAIR, "Fld05": 42})


# --- records: any object with keys() and __getitem__ ---------------------------------------------


class OddItems(collections.abc.Mapping):
    """A Mapping whose items() yields no pairs (which once crashed pack)."""

    def __init__(self, values):
        self._values = values

    def __getitem__(self, key):
        return self._values[key]

    def __iter__(self):
        return iter(self._values)

    def __len__(self):
        return len(self._values)

    def items(self):
        return [(key,) for key in self._values] + [1, None, (1, 2, 3)]


def test_a_record_is_read_through_keys_and_getitem():
    expected = msgframe.pack({**PAIR, "Fld05": 42})
    assert msgframe.pack(KeysAndItems({**PAIR, "Fld05": 42})) == expected
    assert msgframe.pack(OddItems({**PAIR, "Fld05": 42})) == expected
    pd = pytest.importorskip("pandas")
    row = pd.DataFrame([{**PAIR, "Fld05": 42}]).iloc[0]  # a pandas row: NumPy scalars inside
    assert msgframe.pack(row) == expected


@pytest.mark.parametrize("value", [[("MsgType", "2100")], "2100", 42, None, b"2100", object()],
                         ids=["list", "str", "int", "None", "bytes", "object"])
def test_what_is_not_a_record_is_a_type_error(value):
    with pytest.raises(TypeError, match="a record is a mapping of member names to values"):
        msgframe.pack(value)


def test_errors_of_keys_and_getitem_reach_the_caller():
    class Broken(KeysAndItems):
        def __getitem__(self, key):
            raise LookupError(f"no {key}")

    with pytest.raises(LookupError, match="no MsgType"):
        msgframe.pack(Broken(PAIR))
    with pytest.raises(msgframe.PackError, match="Fld05 \\(field 5\\): named twice"):
        msgframe.pack(type("Twice", (KeysAndItems,), {"keys": lambda self: ["Fld05", "Fld05"]})(
            {**PAIR, "Fld05": 1}))


@pytest.mark.parametrize("dtype", [
    np.dtype({"names": ["MsgType", "rest"], "formats": ["O", f"V{5920 - 8}"]}),
    np.dtype([("x", "O")] * 1 + [("pad", f"V{5920 - 8}")]),
], ids=["object field", "object first"])
def test_record_arrays_holding_objects_are_refused(dtype):
    assert dtype.itemsize == 5920 and dtype.hasobject
    with pytest.raises(TypeError, match="no Python objects"):
        msgframe._core.unpack_array(GOOD, dtype, False, 1 << 30)
    with pytest.raises(TypeError):
        msgframe.pack_array(np.zeros(2, dtype))


@pytest.mark.parametrize("make", [lambda: np.zeros(2, "V5919"), lambda: np.zeros(5920, np.uint8),
                                  lambda: bytearray(2 * 5920)],
                         ids=["smaller records", "bytes", "bytearray"])
def test_records_of_another_layout_are_refused(make):
    with pytest.raises(TypeError):
        msgframe._core.pack_array(make(), "cut", "float", "none")
    with pytest.raises(TypeError):
        msgframe._core.unpack_array(GOOD, np.dtype("V5919"), False, 1 << 30)


# --- no data in an error's text ------------------------------------------------------------------

BIG = b"\x00" * (1 << 20)


@pytest.mark.parametrize("call", [
    lambda: msgframe.unpack_from(BIG, 1.0),
    lambda: msgframe.unpack_from(BIG, "0"),
    lambda: msgframe.unpack_from(BIG, 10**30),
    lambda: msgframe.index(BIG, every=1.5),
    lambda: msgframe.index(BIG, every=BIG),
    lambda: msgframe.unpack(BIG, strict=BIG),
    lambda: msgframe.unpack_array(BIG, limit=str(BIG)),
    lambda: msgframe.unpack_array(BIG, strict=None),
    lambda: msgframe.pack(PAIR, check="x" * 100000),
    lambda: msgframe.pack(PAIR, check=BIG),
    lambda: msgframe.pack({**PAIR, "F" * 100000: 1}),
    lambda: msgframe.pack({**PAIR, "Fld05": 10**100000}),
    lambda: msgframe.pack({**AMOUNTS, "Fld08": -10**100000}),
    lambda: msgframe.pack({**PAIR, "Fld05": BIG}),
    lambda: msgframe.pack({**PAIR, "Fld10": 1.5}),
    lambda: msgframe.pack_array(np.zeros(2, msgframe.RECORD_DTYPE), check=list(BIG[:1000])),
    lambda: msgframe.unpack_frame(BIG, BIG),
    lambda: msgframe.unpack_frame(BIG, ["F" * 100000]),
    lambda: msgframe.unpack_frame(BIG, texts=BIG),
    lambda: msgframe.unpack_frame(BIG, texts="x" * 100000),
    lambda: msgframe.unpack_frame(BIG, strict=BIG),
    lambda: msgframe._core.unpack_array(BIG, BIG, False, 0),
    lambda: msgframe._core.pack_array(BIG, "cut", "float", "none"),
], ids=["unpack_from offset float", "unpack_from offset str", "unpack_from offset huge",
        "index every float", "index every bytes", "unpack strict bytes", "unpack_array limit str",
        "unpack_array strict None", "pack check long", "pack check bytes", "pack long name",
        "pack huge int", "pack huge amount", "pack int as bytes", "pack text as float",
        "pack_array check list", "unpack_frame columns bytes", "unpack_frame long name",
        "unpack_frame texts bytes", "unpack_frame texts long", "unpack_frame strict bytes",
        "unpack_array dtype bytes",
        "pack_array bytes"])
def test_an_error_never_carries_the_data(call):
    with pytest.raises((TypeError, ValueError)) as caught:
        call()
    assert len(str(caught.value)) < 300, str(caught.value)[:300]


def test_long_member_names_are_cut_in_the_error():
    with pytest.raises(msgframe.PackError) as caught:
        msgframe.pack({**PAIR, "X" * 5000: 1})
    assert 'unknown member "XXXX' in str(caught.value) and "(5000 bytes)" in str(caught.value)


# --- NumPy scalars -------------------------------------------------------------------------------

INTEGERS = [np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64,
            np.intc, np.uintp, np.longlong]
FLOATS = [np.float16, np.float32, np.float64, np.longdouble]


@pytest.mark.parametrize("kind", INTEGERS, ids=lambda k: k.__name__)
def test_every_numpy_integer_is_an_integer(kind):
    back = msgframe.unpack(msgframe.pack({**PAIR, "Fld05": kind(42)}))
    assert back["Fld05"] == 42
    back = msgframe.unpack(msgframe.pack({**AMOUNTS, "Fld08": kind(12), "Fld09": kind(7)}))
    assert (back["Fld08"], back["Fld09"]) == (12.0, 7)


@pytest.mark.parametrize("kind", FLOATS, ids=lambda k: k.__name__)
def test_every_numpy_float_is_an_amount(kind):
    back = msgframe.unpack(msgframe.pack({**AMOUNTS, "Fld08": kind(12.5)}))
    assert back["Fld08"] == 12.5
    with pytest.raises(msgframe.PackError, match="expects an int, found numpy.float"):
        msgframe.pack({**PAIR, "Fld05": kind(1)})
    with pytest.raises(msgframe.PackError, match="an amount must be finite"):
        msgframe.pack({**AMOUNTS, "Fld08": kind("inf")})


@pytest.mark.parametrize("value", [True, np.True_, np.bool_(False)], ids=repr)
def test_a_bool_is_neither_an_integer_nor_an_amount(value):
    with pytest.raises(msgframe.PackError, match="expects an int, found .*bool"):
        msgframe.pack({**PAIR, "Fld05": value})
    with pytest.raises(msgframe.PackError, match="expects a float or an int, found .*bool"):
        msgframe.pack({**AMOUNTS, "Fld08": value})


@pytest.mark.parametrize("value", ["no", "", 1, 0, None, np.True_, [True]], ids=repr)
def test_strict_takes_a_bool_only(value):
    for call in (lambda: msgframe.unpack(GOOD, strict=value),
                 lambda: msgframe.unpack_from(GOOD, strict=value),
                 lambda: msgframe.iter_unpack(GOOD, strict=value),
                 lambda: msgframe.unpack_array(GOOD, strict=value)):
        with pytest.raises(TypeError, match="strict must be True or False"):
            call()
    pytest.importorskip("dask.dataframe")
    from msgframe.dask import read_archives

    with pytest.raises(TypeError, match="strict must be True or False"):
        read_archives("unused.bin", strict=value)


def test_numpy_integers_for_offsets_and_counts(tmp_path):
    data = GOOD * 3
    assert msgframe.unpack_from(data, np.int64(len(GOOD)))[1] == 2 * len(GOOD)
    assert msgframe.index(data, every=np.uint8(2)).tolist() == [0, 2 * len(GOOD)]
    assert len(msgframe.unpack_array(data, limit=np.int32(3 * 5920))[0]) == 3
    with pytest.raises(TypeError, match="offset must be an int, not bool"):
        msgframe.unpack_from(data, True)


# --- unpack_array's bound ------------------------------------------------------------------------


def test_unpack_array_is_bounded_before_it_allocates():
    assert msgframe.UNPACK_ARRAY_LIMIT == 1 << 30
    data = GOOD * 4
    assert len(msgframe.unpack_array(data, limit=4 * 5920)[0]) == 4
    with pytest.raises(msgframe.Error) as caught:
        msgframe.unpack_array(data, limit=4 * 5920 - 1)
    text = str(caught.value)
    assert not isinstance(caught.value, (msgframe.DecodeError, msgframe.PackError))
    assert text.startswith("unpack_array: the 4 messages of data take 23680 bytes as records")
    assert "more than limit=23679" in text and "index(data, every=N)" in text
    # 4 MiB of the shortest messages would take 1.9 GiB as records: refused by default.
    shortest = b"0000" + bytes(8)
    with pytest.raises(msgframe.Error, match=r"the 349525 messages of data take 2069188000 bytes"
                                             r" as records \(1973\.3 MiB"):
        msgframe.unpack_array(shortest * 349525)
    with pytest.raises(ValueError, match="limit must not be negative"):
        msgframe.unpack_array(data, limit=-1)


# --- Ctrl-C --------------------------------------------------------------------------------------


class Interrupted(Exception):
    pass


def interrupted(call, after=0.2):
    """Runs call() with SIGINT sent to the process after `after` seconds; returns the seconds
    from the signal to the end of the call, which must end by the signal's handler raising."""
    sent = []

    def handler(signum, frame):
        raise Interrupted

    def send():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    previous = signal.signal(signal.SIGINT, handler)
    timer = threading.Timer(after, send)
    try:
        timer.start()
        with pytest.raises(Interrupted):
            call()
        return time.monotonic() - sent[0]
    finally:
        timer.cancel()
        signal.signal(signal.SIGINT, previous)


@pytest.fixture(scope="module")
def zeros():
    """6 GiB of 12-byte messages of zero bytes and a cut header at the end: pages of zeros the
    kernel maps on reading, which take no memory. Walking it all takes seconds."""
    return np.zeros(12 * (1 << 29) + 5, np.uint8)


def test_ctrl_c_interrupts_index(zeros):
    # Without the check the walk would end in the DecodeError of the cut header.
    assert interrupted(lambda: msgframe.index(zeros, every=1 << 40)) < 2


def test_ctrl_c_interrupts_unpack_array(zeros):
    # Without the check the walk would end in the Error of the limit, after counting them all.
    assert interrupted(lambda: msgframe.unpack_array(zeros)) < 2


def test_ctrl_c_interrupts_unpack_frame(zeros):
    # 134 million messages: seconds of decoding, and a GiB of offsets, were it not for the check.
    assert interrupted(lambda: msgframe.unpack_frame(zeros[: 12 * (1 << 27)], [])) < 2


def test_ctrl_c_interrupts_pack_array():
    record = np.zeros(1, msgframe.RECORD_DTYPE)
    record["MsgType"], record["GroupCode"] = b"0111", b"01"
    few = np.broadcast_to(record, (1 << 16,))  # one record, seen 65536 times: no memory
    start = time.monotonic()
    packed, _ = msgframe.pack_array(few)
    each = (time.monotonic() - start) / len(few)
    assert packed == msgframe.pack({"MsgType": "0111", "GroupCode": "01"}) * len(few)
    many = np.broadcast_to(record, (1 << 27,))
    # The whole call would take len(many) * each seconds (over 10 on any machine that runs this).
    assert interrupted(lambda: msgframe.pack_array(many)) < min(2, len(many) * each / 4)
