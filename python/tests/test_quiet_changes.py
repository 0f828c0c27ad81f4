"""Every quiet change of tests/quiet_changes.json through every surface of the package: explain,
unpack, unpack_from, iter_unpack, unpack_array, unpack_frame and msgframe.dask.read_archives for
the readings, pack and pack_array for the packings. tools/msgframe/tests/quiet_changes_test.cpp runs the same
table through the tool."""

import json

import dask
import numpy as np
import pytest

import msgframe
from conftest import ROOT, python_value
from msgframe.dask import read_archives

TABLE = json.loads((ROOT / "tests" / "quiet_changes.json").read_text())
READINGS = TABLE["readings"]
PACKINGS = TABLE["packings"]
LEVELS = ("none", "cut", "strict")

GOOD = msgframe.pack({"MsgType": "2100", "GroupCode": "01", "Fld05": 42})
MEMBERS = [slot[0] for slot in msgframe._core.layout()]  # in field order


def message_of(row):
    return bytes.fromhex(row["message"])


def decode_error(call, *args, **kwargs):
    with pytest.raises(msgframe.DecodeError) as caught:
        call(*args, **kwargs)
    return caught.value


def attributes(error):
    return (error.code, error.field, error.member, error.offset, error.index, error.reading)


def expected(row, start=0, index=0):
    return (None, row["field"], row["member"], start + row["offset"], index, row["kind"])


def test_every_kind_of_quiet_reading_has_rows():
    kinds = {"lenient_prefix", "lenient_number", "infinite_amount", "text_cut", "text_nul",
             "other_bitmap"}
    assert {row["kind"] for row in READINGS} == kinds
    prefixes = {bytes.fromhex(row["bytes"]) for row in READINGS if row["kind"] == "lenient_prefix"}
    assert {b" 5", b"5 ", b"+5", b"5x", b"-0"} <= prefixes


@pytest.mark.parametrize("row", READINGS, ids=[row["name"] for row in READINGS])
def test_reading_on_every_surface(row, tmp_path):
    message = message_of(row)
    # The bytes read quietly stand at the field's start, or after its prefix.
    assert message.find(bytes.fromhex(row["bytes"]), row["offset"]) - row["offset"] in (0, 2, 3)

    # explain marks it: under its field (the message type's under its line), or on the catalog
    # line for the bitmap.
    lines = msgframe.explain(message).splitlines()
    if row["field"] is None:
        assert any(line.startswith("catalog ") and row["note"] in line for line in lines), lines
    else:
        assert any(line.strip().startswith("note") and row["note"] in line for line in lines)

    # Read as the format reads it by default, refused with strict=True.
    record = msgframe.unpack(message)
    assert msgframe.unpack_from(message) == (record, len(message))
    error = decode_error(msgframe.unpack, message, strict=True)
    assert attributes(error) == expected(row)
    where = (f"field {row['field']} ({row['member']}) at offset {row['offset']}: "
             if row["field"] else "the message type at offset 0: " if row["field"] == 0
             else "the bitmap at offset 4 is not the definition's: ")
    assert str(error).startswith("message 1 (from byte 0): " + where), str(error)
    assert row["note"] in str(error) and str(error).endswith(" (strict)")
    # the members before it: none before the message type, MsgType alone before the bitmap
    before = MEMBERS.index("MsgType") + 1 if row["field"] is None else row["field"]
    assert list(error.partial) == [m for m in record if MEMBERS.index(m) < before]

    # Among other messages: the same reading, offsets counted from the start of the data.
    start = 2 * len(GOOD)
    data = GOOD + GOOD + message + GOOD
    assert list(msgframe.iter_unpack(data)) == [msgframe.unpack(GOOD)] * 2 + [
        record, msgframe.unpack(GOOD)]
    records, offsets = msgframe.unpack_array(data)
    assert len(records) == 4 and offsets[2] == start
    seen = []
    with pytest.raises(msgframe.DecodeError) as caught:
        for each in msgframe.iter_unpack(data, strict=True):
            seen.append(each)
    assert len(seen) == 2
    assert attributes(caught.value) == expected(row, start, 2)
    assert str(caught.value).startswith(f"message 3 (from byte {start}): ")
    assert attributes(decode_error(msgframe.unpack_array, data, strict=True)) == expected(
        row, start, 2)
    assert attributes(decode_error(msgframe.unpack_from, data, start, strict=True)) == expected(
        row, start, 0)
    assert msgframe.unpack_from(data, start, strict=False) == (record, start + len(message))
    # unpack_frame keeps it as a row and names it in its faults table; strict refuses it.
    frame = msgframe.unpack_frame(data)
    assert len(frame) == 4
    faults = frame.attrs["faults"]
    first = faults.iloc[0]
    assert (first["offset"], first["message"], first["kind"], first["kept"], first["error"]) == (
        start, 2, row["kind"], True, None)
    assert (first["field"] if row["field"] is not None else None, first["member"],
            first["fault_offset"]) == (row["field"], row["member"], start + row["offset"])
    assert set(faults["offset"]) == {start} and faults["kept"].all()
    error = decode_error(msgframe.unpack_frame, data, strict=True, texts="category")
    assert attributes(error) == expected(row, start, 2) and str(error) == str(caught.value)
    assert list(error.partial.index) == [0, len(GOOD)]
    skipped = msgframe.unpack_frame(data, strict=True, errors="skip")
    assert list(skipped.index) == [0, len(GOOD), start + len(message)]

    # The Dask reader: every row by default, the reading in its faults table; strict raises, or
    # ends the file's rows before it.
    path = tmp_path / "archive.bin"
    path.write_bytes(data)
    with dask.config.set(scheduler="sync"):
        lenient = read_archives(path)
        assert len(lenient.compute()) == 4
        assert lenient.faults.drop(columns="source").equals(faults)
        error = decode_error(read_archives, path, strict=True)
        assert attributes(error) == expected(row, start, 2)
        assert str(error).startswith(f"{path}: message 3 (from byte {start}): ")
        frame = read_archives(path, strict=True, errors="stop")
        rows = frame.compute()
    assert list(rows.index) == [0, len(GOOD)]
    fault = frame.faults.iloc[0]
    assert (fault["offset"], fault["message"], fault["fault_offset"], fault["kept"]) == (
        start, 2, start + row["offset"], False)
    assert fault["member"] == row["member"]
    assert fault["error"].reading == row["kind"]


def record_of(row):
    return {member: python_value(member, value)
            for member, value in json.loads(row["record"]).items()}


def record_array(records):
    array = np.zeros(len(records), msgframe.RECORD_DTYPE)
    for at, record in enumerate(records):
        for member, value in record.items():
            array[at][member] = value.encode() if isinstance(value, str) else value
    return array


def refused_from(lowest):
    return LEVELS[LEVELS.index(lowest):] if lowest else ()


@pytest.mark.parametrize("row", PACKINGS, ids=[row["name"] for row in PACKINGS])
def test_packing_on_every_surface(row):
    record = record_of(row)
    refused = refused_from(row["lowest"])
    for check in LEVELS:
        if check in refused:
            with pytest.raises(msgframe.PackError) as caught:
                msgframe.pack(record, check=check)
            assert caught.value.member == row["member"] and caught.value.index is None
            assert row["says"] in str(caught.value), str(caught.value)
        else:
            assert msgframe.pack(record, check=check) == msgframe.pack(record, check="none")
    if "cut" in refused:  # cut is the default
        with pytest.raises(msgframe.PackError):
            msgframe.pack(record)

    # In a record array, at position 2.
    good = msgframe.unpack(GOOD)
    records = record_array([good, good, record, good])
    lowest = row.get("array_lowest", row["lowest"])
    says = row.get("array_says", row["says"])
    for check in LEVELS:
        if check in refused_from(lowest):
            with pytest.raises(msgframe.PackError) as caught:
                msgframe.pack_array(records, check=check)
            error = caught.value
            assert (error.index, error.member, error.code) == (2, row["member"], None)
            assert str(error).startswith("record 2: ") and says in str(error), str(error)
        else:
            packed, offsets = msgframe.pack_array(records, check=check)
            assert packed.startswith(GOOD + GOOD) and len(offsets) == 4
            assert packed == msgframe.pack_array(records, check="none")[0]
    if "cut" in refused_from(lowest):
        with pytest.raises(msgframe.PackError):
            msgframe.pack_array(records)
