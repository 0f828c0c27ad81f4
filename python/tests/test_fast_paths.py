"""The shortcuts of pack and unpack against the general paths they stand in for: member names and
texts that are plain ASCII str against str subclasses read through keys() and __getitem__;
texts copied into their str as ASCII against the UTF-8 decoder; record dicts copied from one
kept per bitmap against the members read from a record array."""

import random

import pytest
from hypothesis import given
from hypothesis import strategies as st

import msgframe
from conftest import KeysAndItems, layout
from test_property import PROPERTY, records

SLOTS = layout()  # member -> (offset, size, class name, width)
MEMBERS = list(SLOTS)  # in field order


class Name(str):
    """A member name that is a str subclass: pack looks it up by its hash and equality."""


class Text(str):
    """A text that is a str subclass: pack takes its bytes from its UTF-8 form."""


def general(record):
    return KeysAndItems({Name(k) if isinstance(k, str) else k: Text(v) if isinstance(v, str) else v
                  for k, v in record.items()})


def outcome(call):
    try:
        return call()
    except msgframe.PackError as error:
        return type(error), str(error), error.code, error.member


ODD_NAMES = ["Fld99", "Fld5", "fld05", "Fld05 ", "Fld0٥", "MsgTypé", "", "Fld01", "Fld54"]


@PROPERTY
@given(records(valid_amounts=False), st.lists(st.sampled_from(ODD_NAMES), max_size=1),
       st.sampled_from(["none", "cut", "strict"]))
def test_plain_names_and_texts_pack_as_subclasses_do(record, odd, check):
    record.update(dict.fromkeys(odd, 1))
    fast = outcome(lambda: msgframe.pack(record, check=check))
    assert fast == outcome(lambda: msgframe.pack(general(record), check=check))
    assert fast == outcome(lambda: msgframe.pack(KeysAndItems(record), check=check))


# A text of every length up to 40 bytes with one byte that is not ASCII at every place: the copy
# goes by blocks of 16 (or 8) with a last block that overlaps the one before it.
TEXTS = [b"A" * n for n in range(41)] + [
    b"A" * at + odd + b"B" * (n - at - len(odd))
    for n in range(1, 41) for at in range(n) for odd in (b"\xe9", b"\xc3\xa9", b"\x7f")
    if at + len(odd) <= n]


def test_texts_read_back_as_the_decoder_reads_them():
    pair = {"MsgType": "0100", "GroupCode": "01"}  # carries Fld18 (80 bytes), Fld38 (999)
    for text in TEXTS:
        for member in ("Fld18", "Fld38"):
            back = msgframe.unpack(msgframe.pack({**pair, member: text}, check="none"))[member]
            try:
                assert back == text.decode() and type(back) is str, text
            except UnicodeDecodeError:
                assert back == text and type(back) is bytes, text


def any_bitmap_message(rng):
    """A 0100/01 message announcing field 1 and any other fields with a slot, each holding bytes
    that read without fault; unpack reads it whatever its bitmap (quietly: strict refuses it)."""
    fields = [1] + [f for f in range(2, len(MEMBERS)) if rng.random() < 0.4]
    bitmap = sum(1 << (64 - f) for f in fields).to_bytes(8, "big")
    parts = [b"0100", bitmap, b"01"]
    for field in fields[1:]:
        class_name, width = SLOTS[MEMBERS[field]][2:]
        if class_name == "raw":
            parts.append(bytes(rng.randrange(256) for _ in range(width)))
        elif class_name == "integer" or class_name.startswith("amount"):
            parts.append(str(rng.randrange(10 ** (width - 1))).zfill(width).encode())
        else:
            digits = {"2-digit length": 2, "3-digit length": 3}.get(class_name, 0)
            length = rng.randint(0, min(width, 30)) if digits else width
            parts.append(str(length).zfill(digits).encode() if digits else b"")
            parts.append(bytes(rng.choice(b"ABC xyz0\xe9") for _ in range(length)))
    return b"".join(parts), ["MsgType"] + [MEMBERS[f] for f in fields]


def from_array(row, member):
    """A member of a record array's row as unpack gives it."""
    value = row[member]
    class_name = SLOTS[member][2]
    if class_name == "raw":
        return bytes(value)
    if class_name == "integer":
        return int(value)
    if class_name.startswith("amount"):
        return float(value)
    try:
        return value.decode()
    except UnicodeDecodeError:
        return value


def test_records_of_many_bitmaps():
    """More bitmaps than unpack keeps dicts for (192): each record's members in field order,
    its values those of the record array; each dict its own, however often its bitmap comes."""
    rng = random.Random(3)
    messages = [any_bitmap_message(rng) for _ in range(400)]
    messages += messages[:50]
    kept = []
    for message, members in messages:
        record = msgframe.unpack(message)
        row = msgframe.unpack_array(message)[0][0]
        assert list(record) == members
        assert record == {member: from_array(row, member) for member in members}
        kept.append((record, dict(record)))
    for record, copy in kept:
        assert record == copy
    with pytest.raises(msgframe.DecodeError, match="bitmap"):
        msgframe.unpack(messages[0][0], strict=True)
