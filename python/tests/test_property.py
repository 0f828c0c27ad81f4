"""Hypothesis properties: any record of valid values packs and reads back equal within the
format's rules (fixed texts space-filled, amounts rounded to their field's unit, texts in record
slots cut at their first NUL); and the check keyword refuses exactly what would not read back."""

import math

import numpy as np
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import msgframe
from conftest import layout

SLOTS = layout()
MEMBERS = list(SLOTS)  # in field order
DEFINITIONS = msgframe.catalog()
FACTORS = {"amount": 1, "amount in 1/100": 100, "amount in 1/10000": 10000}
PROPERTY = settings(max_examples=300, deadline=None, database=None,
                    suppress_health_check=[HealthCheck.too_slow])


def text_values(room):
    """str (UTF-8) or bytes that are no UTF-8, at most room bytes, without NUL."""
    plain = st.text(st.characters(blacklist_characters="\0", blacklist_categories=("Cs",)),
                    max_size=room).filter(lambda t: len(t.encode()) <= room)
    raw = st.binary(max_size=room).filter(lambda b: b"\0" not in b)
    return st.one_of(plain, raw)


def fitting_integer(width):
    return st.integers(max(-(10 ** (width - 1) - 1), -2**31), min(10**width - 1, 2**31 - 1))


def fitting_amount(width, factor):
    """Amounts of whole units, which travel and read back exactly."""
    units = st.integers(-(10 ** (width - 1) - 1), 10**width - 1)
    return units.map(lambda k: k / factor)


def value_strategy(member, valid_amounts):
    _, size, class_name, width = SLOTS[member]
    if class_name == "raw":
        return st.binary(min_size=width, max_size=width)
    if class_name == "integer":
        return fitting_integer(width)
    if class_name.startswith("amount"):
        factor = FACTORS[class_name]
        if valid_amounts:
            return fitting_amount(width, factor)
        bound = (10 ** (width - 1) - 1) / factor
        return st.floats(-bound, (10**width - 1) / factor, allow_nan=False)
    return text_values(size - 1)


@st.composite
def records(draw, valid_amounts=True):
    definition = draw(st.sampled_from(DEFINITIONS))
    record = {"MsgType": definition.type, "GroupCode": definition.group}
    for field in definition.fields[1:]:
        member = MEMBERS[field]
        if draw(st.booleans()):
            record[member] = draw(value_strategy(member, valid_amounts))
    return record


def expected(member, value):
    """What a value reads back as, by the format's rules."""
    class_name, width = SLOTS[member][2:]
    if class_name == "fixed text":
        raw = value if isinstance(value, bytes) else value.encode()
        value = raw.ljust(width, b" ")
        try:
            return value.decode()
        except UnicodeDecodeError:
            return value
    if isinstance(value, bytes) and class_name != "raw":
        try:
            return value.decode()  # bytes that happen to be UTF-8 read back as str
        except UnicodeDecodeError:
            return value
    return value


@PROPERTY
@given(records())
def test_valid_records_pack_and_read_back(record):
    message = msgframe.pack(record, check="strict")
    back = msgframe.unpack(message, strict=True)
    for member, value in record.items():
        assert back[member] == expected(member, value), member
    assert msgframe.index(message).tolist() == [0]


@PROPERTY
@given(records(valid_amounts=False))
def test_amounts_round_to_their_unit(record):
    back = msgframe.unpack(msgframe.pack(record))
    for member, value in record.items():
        class_name = SLOTS[member][2]
        if class_name.startswith("amount"):
            half_unit = 0.5 / FACTORS[class_name]
            assert abs(back[member] - value) <= half_unit * (1 + 1e-9) + abs(value) * 1e-15


@PROPERTY
@given(st.data())
def test_the_cut_check_refuses_exactly_what_would_not_read_back(data):
    definition = data.draw(st.sampled_from([d for d in DEFINITIONS if any(
        SLOTS[MEMBERS[f]][2] == "integer" for f in d.fields)]))
    member = next(MEMBERS[f] for f in definition.fields if SLOTS[MEMBERS[f]][2] == "integer")
    value = data.draw(st.integers(-2**31, 2**31 - 1))
    record = {"MsgType": definition.type, "GroupCode": definition.group, member: value}
    back = msgframe.unpack(msgframe.pack(record, check="none"))[member]
    try:
        msgframe.pack(record)
        assert back == value
    except msgframe.PackError as error:
        assert back != value and error.member == member


def shown(raw):
    """A text's bytes as unpack gives them."""
    try:
        return raw.decode()
    except UnicodeDecodeError:
        return raw


@PROPERTY
@given(st.data())
def test_record_arrays_read_back_with_texts_cut_at_their_first_nul(data):
    """Records straight from RECORD_DTYPE hold any bytes in a text slot."""
    count = data.draw(st.integers(1, 4))
    records = np.zeros(count, dtype=msgframe.RECORD_DTYPE)
    wanted = []
    for i in range(count):
        definition = data.draw(st.sampled_from(DEFINITIONS))
        records[i]["MsgType"] = definition.type.encode()
        records[i]["GroupCode"] = definition.group.encode()
        texts = {}
        for field in definition.fields[1:]:
            member = MEMBERS[field]
            _, size, class_name, width = SLOTS[member]
            if class_name in ("raw", "integer") or class_name.startswith("amount"):
                continue
            slot = data.draw(st.binary(min_size=size - 1, max_size=size - 1)) + b"\0"
            records[i][member] = slot
            text = slot[:slot.index(b"\0")]
            texts[member] = shown(text.ljust(width, b" ") if class_name == "fixed text" else text)
        wanted.append(texts)
    packed, offsets = msgframe.pack_array(records)
    for texts, record in zip(wanted, msgframe.iter_unpack(packed)):
        for member, value in texts.items():
            assert record[member] == value, member
    back, back_offsets = msgframe.unpack_array(packed)
    assert back_offsets.tolist() == offsets.tolist()
    assert msgframe.pack_array(back)[0] == packed
