"""amounts="units": each amount as the whole number of its field's unit that travels, read and
packed exactly, on every surface; a text that is no whole number of units is a fault, never
rounded; sums of units are exact where float sums are not."""

from __future__ import annotations

import doctest
import random

import numpy as np
import pandas as pd
import pytest

import msgframe
from archives import clean_messages
from conftest import ROOT

AMOUNTS = {"Fld04": 14, "Fld08": 12, "Fld12": 12, "Fld25": 12, "Fld32": 4, "Fld48": 12,
           "Fld49": 8}  # member -> width
# 2101/05 carries Fld08 (hundredths) beside texts and integers.
PAIR = {"MsgType": "2101", "GroupCode": "05"}


def with_fld08(text: bytes) -> bytes:
    """A 2101/05 message whose Fld08 travels as text (12 bytes)."""
    message = msgframe.pack({**PAIR, "Fld08": 0.0})
    at = message.index(b"000000000000")
    return message[:at] + text + message[at + 12:]


READINGS = [  # the text of Fld08, the units it reads as (None: refused under units)
    (b"000000001234", 1234),
    (b"-00000001234", -1234),
    (b"999999999999", 999999999999),
    (b"   000001234", 1234),  # white space before the digits: read as it stands
    (b"+00000001234", 1234),
    (b"-00000000000", 0),
    (b"0000000012.5", None),
    (b"0000000001e3", None),
    (b"00000012ab34", None),
    (b"            ", None),
    (b"00000001e400", None),
]


@pytest.mark.parametrize("text,units", READINGS, ids=[t.decode() for t, _ in READINGS])
def test_units_read_as_they_travel(text, units):
    message = with_fld08(text[:12].ljust(12))
    data = message * 3
    if units is not None:
        record = msgframe.unpack(message, amounts="units")
        assert record["Fld08"] == units and type(record["Fld08"]) is int
        assert msgframe.unpack_from(data, len(message), amounts="units")[0] == record
        assert list(msgframe.iter_unpack(data, amounts="units")) == [record] * 3
        frame = msgframe.unpack_frame(data, ["Fld08"], amounts="units")
        assert frame["Fld08"].dtype == "Int64" and list(frame["Fld08"]) == [units] * 3
        # the float reading is the units divided back, as before
        assert msgframe.unpack(message)["Fld08"] == units / 100
        return
    with pytest.raises(msgframe.DecodeError) as caught:
        msgframe.unpack(message, amounts="units")
    error = caught.value
    assert (error.member, error.code) == ("Fld08", None)
    assert error.reading in ("lenient_number", "infinite_amount")
    assert str(error).endswith('(amounts="units" takes an amount only as whole hundredths)')
    with pytest.raises(msgframe.DecodeError):
        msgframe.unpack_frame(data, amounts="units")
    frame = msgframe.unpack_frame(data, amounts="units", errors="skip")
    assert len(frame) == 0
    assert list(frame.attrs["faults"]["kind"]) == [error.reading] * 3
    assert list(msgframe.iter_unpack(data, amounts="units", errors="skip")) == []


def test_every_amount_field_and_its_unit():
    """Each amount member at the largest number its width carries, in its own unit."""
    for definition in msgframe.catalog():
        members = [msgframe._core.layout()[f][0] for f in definition.fields]
        amounts = [m for m in members if m in AMOUNTS]
        if not amounts:
            continue
        record = {"MsgType": definition.type, "GroupCode": definition.group}
        record.update({m: 10 ** AMOUNTS[m] - 1 for m in amounts})
        message = msgframe.pack(record, amounts="units")
        back = msgframe.unpack(message, amounts="units")
        assert {m: back[m] for m in amounts} == {m: record[m] for m in amounts}
        floats = msgframe.unpack(message)
        for member in amounts:
            unit = 1 if member == "Fld04" else 10000 if member == "Fld32" else 100
            assert floats[member] == back[member] / unit


PACKINGS = [  # units for Fld08, what check="cut" says (None: it packs), what "none" sends
    (26197869887, None, b"026197869887"),
    (-99999999999, None, b"-99999999999"),
    (np.int64(42), None, b"000000000042"),
    (10 ** 12, "1000000000000 does not fit the 12 characters of field 8 in whole hundredths: it "
               'travels as "100000000000" and reads back as 100000000000', b"100000000000"),
    (-10 ** 11, "does not fit the 12 characters", b"-10000000000"),
]


@pytest.mark.parametrize("units,says,sent", PACKINGS)
def test_units_pack_exactly(units, says, sent):
    record = {**PAIR, "Fld08": units}
    if says is None:
        message = msgframe.pack(record, amounts="units")
        assert message == with_fld08(sent)
        assert msgframe.unpack(message, amounts="units")["Fld08"] == int(units)
    else:
        with pytest.raises(msgframe.PackError, match=says) as caught:
            msgframe.pack(record, amounts="units")
        assert caught.value.member == "Fld08"
    assert msgframe.pack(record, amounts="units", check="none") == with_fld08(sent)


@pytest.mark.parametrize("value,words", [
    (12.5, "expects an int of whole hundredths"), (12.0, "expects an int of whole hundredths"),
    (np.float64(3), "expects an int"), (True, "expects an int"), ("12", "expects an int"),
    (2 ** 70, "outside the 64-bit range"),
])
def test_units_take_integers_only(value, words):
    with pytest.raises(msgframe.PackError, match=words):
        msgframe.pack({**PAIR, "Fld08": value}, amounts="units")
    with pytest.raises(ValueError, match='amounts must be "float" or "units"'):
        msgframe.pack({**PAIR, "Fld08": 1}, amounts="cents")


def test_record_arrays_of_units():
    rng = random.Random(3)
    messages = clean_messages(rng, 300)
    records = [msgframe.unpack(m, amounts="units") for m in messages]
    array = np.zeros(len(records), msgframe.RECORD_UNITS_DTYPE)
    assert msgframe.record_dtype("units") == msgframe.RECORD_UNITS_DTYPE
    for at, record in enumerate(records):
        for member, value in record.items():
            array[at][member] = value.encode() if isinstance(value, str) else value
    packed, offsets = msgframe.pack_array(array, amounts="units")
    assert packed == b"".join(messages)
    assert list(offsets) == list(np.cumsum([0] + [len(m) for m in messages[:-1]]))
    with pytest.raises(TypeError, match="RECORD_UNITS_DTYPE"):
        msgframe.pack_array(np.zeros(1, msgframe.RECORD_DTYPE), amounts="units")


def test_sums_of_units_are_exact():
    """Hundredths summed as floats drift from the exact total; the units' sum is the total."""
    rng = random.Random(2026)
    cents = [rng.randint(0, 10 ** 11) for _ in range(20000)]
    data = b"".join(msgframe.pack({**PAIR, "Fld08": c}, amounts="units") for c in cents)
    frame = msgframe.unpack_frame(data, ["Fld08"], amounts="units")
    assert int(frame["Fld08"].sum()) == sum(cents)
    floats = msgframe.unpack_frame(data, ["Fld08"])["Fld08"]
    assert float(floats.sum()) != sum(cents) / 100 or float(floats[::-1].sum()) != sum(cents) / 100
    assert (frame["Fld08"].to_numpy() == np.array(cents)).all()
    # groups as well: per message type, the exact sums
    grouped = pd.DataFrame({"type": [c % 7 for c in cents], "Fld08": frame["Fld08"]})
    sums = grouped.groupby("type")["Fld08"].sum()
    assert {k: int(v) for k, v in sums.items()} == {
        k: sum(c for c in cents if c % 7 == k) for k in range(7)}


def test_the_readmes_example():
    """The README's example of amounts="units", run as it stands."""
    text = (ROOT / "README.md").read_text()
    section = text[text.index("**amounts=.**"):]
    start = section.index("```python\n") + len("```python\n")
    example = section[start:section.index("```", start)]
    test = doctest.DocTestParser().get_doctest(example, {"msgframe": msgframe}, "README", None, 0)
    runner = doctest.DocTestRunner()
    runner.run(test)
    assert runner.failures == 0 and runner.tries == 5
