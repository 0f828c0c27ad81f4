"""pack: the values each member takes, every refusal with its reason, the check levels; explain
and unpack(strict=True), which share the tool's rendering and its list of quiet readings."""

import collections

import pytest

import msgframe

PAIR = {"MsgType": "2100", "GroupCode": "01"}  # carries Fld05, Fld07 (integers), Fld10, Fld11
AMOUNTS = {"MsgType": "2101", "GroupCode": "05"}  # carries Fld08 (hundredths)
RAW = next(d for d in msgframe.catalog() if 22 in d.fields)
RAW_PAIR = {"MsgType": RAW.type, "GroupCode": RAW.group}


def refusal(record, **check):
    with pytest.raises(msgframe.PackError) as caught:
        msgframe.pack(record, **check)
    return caught.value


# (members added to the pair, the member named, words of the reason)
REFUSED_VALUES = [
    (PAIR, {"Fld5": 1}, "Fld5", 'unknown member "Fld5" (did you mean "Fld05"?)'),
    (PAIR, {"Fld05": True}, "Fld05", "Fld05 (field 5): expects an int, found bool"),
    (PAIR, {"Fld05": 1.0}, "Fld05", "expects an int, found float"),
    (PAIR, {"Fld05": "1"}, "Fld05", "expects an int, found str"),
    (PAIR, {"Fld05": 2**31}, "Fld05", "2147483648 is outside the 32-bit range"),
    (PAIR, {"Fld05": -2**70}, "Fld05", f"{-2**70} is outside the 32-bit range"),
    (PAIR, {"Fld10": 5}, "Fld10", "Fld10 (field 10): expects str or bytes, found int"),
    (PAIR, {"Fld10": "x" * 21}, "Fld10", "a text of 21 bytes does not fit its slot"),
    (PAIR, {"Fld10": "é" * 11}, "Fld10", "a text of 22 bytes does not fit its slot"),
    (PAIR, {"Fld10": "a\0b"}, "Fld10", "a text cannot hold a NUL byte"),
    (PAIR, {"Fld10": "\udc80"}, "Fld10", "not encodable as UTF-8"),
    (RAW_PAIR, {"Fld22": "01020304"}, "Fld22", "Fld22 (field 22): expects bytes, found str"),
    (RAW_PAIR, {"Fld22": b"\1\2"}, "Fld22", "a raw value of 2 bytes; the field carries exactly 8"),
    (AMOUNTS, {"Fld08": float("inf")}, "Fld08", "an amount must be finite"),
    (AMOUNTS, {"Fld08": float("nan")}, "Fld08", "an amount must be finite"),
    (AMOUNTS, {"Fld08": False}, "Fld08", "expects a float or an int, found bool"),
    (AMOUNTS, {"Fld08": "1.5"}, "Fld08", "expects a float or an int, found str"),
    (AMOUNTS, {"Fld08": 10**400}, "Fld08", "beyond the range of a double"),
]


@pytest.mark.parametrize("pair,members,member,words", REFUSED_VALUES,
                         ids=[w for _, _, _, w in REFUSED_VALUES])
def test_values_refused_before_packing(pair, members, member, words):
    for check in ("none", "cut", "strict"):
        error = refusal({**pair, **members}, check=check)
        assert error.member == member and error.code is None
        assert words in str(error)


def test_values_each_member_takes():
    record = {**RAW_PAIR, "Fld22": bytearray(b"\0\1\2\3\4\5\6\7")}
    assert msgframe.unpack(msgframe.pack(record))["Fld22"] == b"\0\1\2\3\4\5\6\7"
    record = {**AMOUNTS, "Fld08": 12, "Fld09": 7, "Fld10": b"Caf\xe9", "Fld03": memoryview(b"x")}
    back = msgframe.unpack(msgframe.pack(record))
    assert back["Fld08"] == 12.0 and back["Fld09"] == 7 and back["Fld10"].startswith(b"Caf\xe9")
    assert back["Fld03"] == "x"
    proxy = collections.OrderedDict(PAIR, Fld05=42)
    assert msgframe.pack(proxy) == msgframe.pack(dict(PAIR, Fld05=42))


def test_integers_with_an_index_method():
    numpy = pytest.importorskip("numpy")
    record = {**PAIR, "Fld05": numpy.int64(42), "Fld07": numpy.int32(-7)}
    back = msgframe.unpack(msgframe.pack(record))
    assert (back["Fld05"], back["Fld07"]) == (42, -7)


def test_what_is_not_a_record():
    for value in ([("MsgType", "2100")], "2100", 42):
        with pytest.raises(TypeError, match="a record is a mapping"):
            msgframe.pack(value)
    error = refusal({**PAIR, 5: 1})
    assert "member names are str, not int" in str(error) and error.member == 5


def test_refused_by_the_export_at_every_level():
    for check in ("none", "cut", "strict"):
        error = refusal({"MsgType": "9999", "GroupCode": "01"}, check=check)
        assert (error.code, error.member) == (-1, None)
        assert 'no definition holds MsgType "9999" with GroupCode "01"' in str(error)
        error = refusal({**AMOUNTS, "Fld08": 1e307}, check=check)
        assert (error.code, error.member) == (-3, "Fld08")
        assert "is too large: in hundredths it is no finite number" in str(error)


# (record, the levels that refuse it, member, words of the reason)
CHECKED = [
    ({**PAIR, "Fld05": 1234567}, ("cut", "strict"), "Fld05",
     'Fld05 (field 5): 1234567 does not fit the 6 characters of field 5: it travels as "123456"'
     " and reads back as 123456"),
    ({**PAIR, "Fld05": -123456}, ("cut", "strict"), "Fld05", "does not fit the 6 characters"),
    ({**AMOUNTS, "Fld08": 1e12}, ("cut", "strict"), "Fld08",
     "does not fit the 12 characters of field 8 in whole hundredths"),
    ({**AMOUNTS, "Fld08": 12.345}, ("strict",), "Fld08",
     "has more decimals than field 8 carries (whole hundredths)"),
    ({**PAIR, "Fld08": 1.0}, ("cut", "strict"), "Fld08",
     'Fld08 (field 8): not carried by MsgType "2100" with GroupCode "01", so the message would '
     "drop it"),
]


@pytest.mark.parametrize("record,refused_by,member,words", CHECKED,
                         ids=[w[:40] for _, _, _, w in CHECKED])
def test_check_levels(record, refused_by, member, words):
    assert msgframe.pack(record, check="none") == msgframe.pack(record, check="none")
    for check in ("cut", "strict"):
        if check in refused_by:
            error = refusal(record, check=check)
            assert (error.member, error.code) == (member, None)
            assert words in str(error)
        else:
            assert msgframe.pack(record, check=check) == msgframe.pack(record, check="none")
    if "cut" in refused_by:
        assert refusal(record) is not None  # cut is the default


def test_check_names_a_level():
    with pytest.raises(ValueError, match='check must be "none", "cut" or "strict"'):
        msgframe.pack(PAIR, check="loose")


def test_explain_is_the_tools_text():
    message = msgframe.pack({**PAIR, "Fld05": 42, "Fld10": "TERMINAL 7"})
    text = msgframe.explain(message)
    lines = text.splitlines()
    assert lines[0] == 'type     "2100" at offset 0'
    assert lines[1].startswith("bitmap   8a 60 00 00 00 00 00 00 at offset 4: fields 1 5 7 10 11")
    assert "the definition of 2100/01 announces the same fields" in lines[2]
    assert any(line.split()[:2] == ["5", "Fld05"] and line.endswith(" 42") for line in lines)
    assert lines[-1] == f"end at byte {len(message)}"
    cut = msgframe.explain(message[:20])
    assert "fault: the message ends at byte 20 inside field 7 (Fld07) at offset 20" in cut
    assert "fault: 1 byte after the end of the message" in msgframe.explain(message + b"x")


def splice(message, old, new):
    """message with its only occurrence of old replaced by new, and where that is."""
    at = message.index(old)
    assert message.count(old) == 1
    return message[:at] + new + message[at + len(old):], at


def quiet_messages():
    """(name, message, field, offset): messages the decoder reads without a fault but not as
    they were written."""
    base = msgframe.pack({**PAIR, "Fld05": 42, "Fld11": "END"})
    lenient, at5 = splice(base, b"000042", b"00A042")
    fewer = base[:4] + bytes([0x8A, 0x40, 0, 0, 0, 0, 0, 0]) + base[12:base.index(b"END")]
    long19, at19 = splice(msgframe.pack({"MsgType": "0100", "GroupCode": "01", "Fld19": "QWERTY"}),
                          b"06QWERTY", b"10QWERTYUIOP")
    pair4 = next(d for d in msgframe.catalog() if 4 in d.fields)
    infinite, at4 = splice(msgframe.pack({"MsgType": pair4.type, "GroupCode": pair4.group,
                                          "Fld04": 1.0}), b"00000000000001", b"0000000001e400")
    return [("not all digits", lenient, 5, at5), ("bitmap", fewer, None, 4),
            ("field 19 cut", long19, 19, at19), ("infinite amount", infinite, 4, at4)]


MEMBERS = [row[0] for row in msgframe._core.layout()]  # in field order


@pytest.mark.parametrize("name,message,field,offset", quiet_messages(),
                         ids=[q[0] for q in quiet_messages()])
def test_strict_unpack_refuses_quiet_readings(name, message, field, offset):
    record = msgframe.unpack(message)  # read without a word by default
    with pytest.raises(msgframe.DecodeError) as caught:
        msgframe.unpack(message, strict=True)
    error = caught.value
    assert (error.field, error.offset, error.index, error.code) == (field, offset, 0, None)
    if field is None:
        assert error.member is None and error.partial == {"MsgType": record["MsgType"]}
        assert "the bitmap at offset 4 is not the definition's" in str(error)
    else:
        assert error.member == MEMBERS[field]
        assert f"field {field} ({MEMBERS[field]}) at offset {offset}: " in str(error)
        assert error.partial == {m: v for m, v in record.items()
                                 if m == "MsgType" or MEMBERS.index(m) < field}
    assert str(error).endswith(" (strict)")
    # explain marks the same reading under its field.
    note = str(error).split(": ", 2)[2].removesuffix(" (strict)")
    assert note in msgframe.explain(message)


def test_strict_unpack_of_a_plain_message(archive):
    _, messages = archive
    for message in messages:
        assert msgframe.unpack(message, strict=True) == msgframe.unpack(message)
