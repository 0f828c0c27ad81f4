"""DecodeError on malformed messages: the field, where it starts, what was read before, and the
tool's text; the exceptions' hierarchy and pickling."""

import pickle

import pytest

import msgframe
from conftest import malformed_messages

# name: (code, field, member, offset, members read before the fault, words of the text)
MALFORMED = {
    "header-cut": (-4, None, None, 0, [], "ends at byte 8 inside its 12-byte header"),
    "ends-inside-prefix": (-4, 3, "Fld03", 16, ["MsgType", "GroupCode", "Fld02"],
                           "inside the 2-digit length of field 3 (Fld03) at offset 16"),
    "ends-inside-field": (-4, 10, "Fld10", 26, ["MsgType", "GroupCode", "Fld05", "Fld07"],
                          "inside field 10 (Fld10) at offset 26: its value takes 20 bytes"),
    "negative-prefix": (-2, 3, "Fld03", 16, ["MsgType", "GroupCode", "Fld02"],
                        'field 3 (Fld03) at offset 16 announces a negative length ("-5")'),
    "prefix-not-a-number": (-2, 3, "Fld03", 16, ["MsgType", "GroupCode", "Fld02"],
                            'has the length "x5", which is not a number'),
    "prefix-too-long": (-2, 18, "Fld18", 57,
                        ["MsgType", "GroupCode", "Fld05", "Fld07", "Fld11", "Fld14", "Fld15",
                         "Fld17"],
                        "field 18 (Fld18) at offset 57 announces 81 bytes where at most 80"),
}


def fault_of(call, *args, **kwargs):
    with pytest.raises(msgframe.DecodeError) as caught:
        call(*args, **kwargs)
    return caught.value


def attributes(error):
    return (error.code, error.field, error.member, error.offset, error.index, error.partial,
            str(error))


def test_every_malformed_example_is_covered():
    assert sorted(name for name, _, _ in malformed_messages()) == sorted(MALFORMED)


@pytest.mark.parametrize("name,message,comment", malformed_messages(),
                         ids=[m[0] for m in malformed_messages()])
def test_malformed_examples(name, message, comment):
    code, field, member, offset, read, words = MALFORMED[name]
    error = fault_of(msgframe.unpack, message)
    assert (error.code, error.field, error.member, error.offset, error.index) == (
        code, field, member, offset, 0)
    assert list(error.partial) == read
    assert words in str(error)
    assert str(error).startswith("message 1 (from byte 0): ")
    # Every path that reads the message raises the same error.
    for call in (msgframe.unpack_from, lambda d: list(msgframe.iter_unpack(d)),
                 msgframe.index, msgframe.unpack_array):
        assert attributes(fault_of(call, message)) == attributes(error)


def test_partial_members_hold_their_values():
    name, message, _ = next(m for m in malformed_messages() if m[0] == "prefix-too-long")
    partial = fault_of(msgframe.unpack, message).partial
    assert partial["MsgType"] == "0100" and partial["Fld05"] == 1
    assert partial["Fld15"] == "ALPHA123"


def test_amounts_read_before_a_fault_are_in_the_record_unit():
    record = {"MsgType": "2101", "GroupCode": "05", "Fld08": 12.34}
    message = msgframe.pack(record, check="none")
    error = fault_of(msgframe.unpack, message[:-1])
    assert error.partial.get("Fld08") in (None, 12.34)
    assert any(value == 12.34 for value in error.partial.values()) or "Fld08" not in error.partial


def test_offsets_count_from_the_start_of_the_data(archive):
    data, messages = archive
    _, bad, _ = next(m for m in malformed_messages() if m[0] == "prefix-too-long")
    first = len(messages[0]) + len(messages[1])
    buffer = messages[0] + messages[1] + bad
    error = fault_of(lambda d: list(msgframe.iter_unpack(d)), buffer)
    assert (error.index, error.offset, error.field) == (2, first + 57, 18)
    assert str(error).startswith(f"message 3 (from byte {first}): field 18 (Fld18) at offset "
                                 f"{first + 57} announces")
    for call in (msgframe.index, msgframe.unpack_array):
        assert attributes(fault_of(call, buffer)) == attributes(error)
    assert fault_of(msgframe.index, buffer, every=2).index == 2
    from_there = fault_of(msgframe.unpack_from, buffer, first)
    assert (from_there.offset, from_there.index) == (first + 57, 0)


def test_header_cut_after_a_message_names_where_the_message_starts(archive):
    _, messages = archive
    error = fault_of(lambda d: list(msgframe.iter_unpack(d)), messages[0] + b"01")
    assert (error.offset, error.index, error.field, error.member) == (
        len(messages[0]), 1, None, None)
    assert error.partial == {}


def test_bytes_after_the_message(archive):
    _, messages = archive
    error = fault_of(msgframe.unpack, messages[0] + b"xyz")
    assert error.offset == len(messages[0]) and error.code is None
    assert error.partial == msgframe.unpack(messages[0])
    assert f"3 bytes after the end of the message at byte {len(messages[0])}" in str(error)


def test_hierarchy():
    assert issubclass(msgframe.Error, ValueError)
    assert issubclass(msgframe.DecodeError, msgframe.Error)
    assert issubclass(msgframe.PackError, msgframe.Error)


def test_exceptions_pickle():
    _, message, _ = next(m for m in malformed_messages() if m[0] == "prefix-too-long")
    decode = fault_of(msgframe.unpack, message)
    pack = msgframe.PackError("Fld05 (field 5): why", None, "Fld05")
    for error in (decode, pack, msgframe.Error("plain")):
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            back = pickle.loads(pickle.dumps(error, protocol))
            assert type(back) is type(error) and str(back) == str(error)
            assert vars(back) == vars(error)
