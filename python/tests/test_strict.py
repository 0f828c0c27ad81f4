"""strict= as users meet it: a length prefix corrupted in transit reads on without a word by
default, and strict=True names it, in one message, in a buffer and in the Dask reader. The table
of every quiet change is test_quiet_changes.py."""

import dask
import pytest

import msgframe
from msgframe.dask import read_archives

PAIR = {"MsgType": "0111", "GroupCode": "01", "Fld02": "OK"}  # fields 1, 2, 3 and 6


def test_a_prefix_of_10_cut_to_1x():
    message = msgframe.pack({**PAIR, "Fld03": "HELLOWORLD", "Fld06": "REF"})
    corrupted = message.replace(b"10HELLOWORLD", b"1xHELLOWORLD")
    # The format reads "1x" as 1: Fld03 is "H", the rest shifts into Fld06, 9 bytes are left.
    record, end = msgframe.unpack_from(corrupted)
    assert (record["Fld03"], record["Fld06"], end) == ("H", "ELLOWORLDREF  ", len(corrupted) - 9)
    with pytest.raises(msgframe.DecodeError) as caught:
        msgframe.unpack(corrupted, strict=True)  # named before the 9 bytes after the message
    error = caught.value
    assert (error.field, error.member, error.offset, error.reading) == (
        3, "Fld03", 16, "lenient_prefix")
    assert str(error) == ('message 1 (from byte 0): field 3 (Fld03) at offset 16: the length "1x" '
                          "is not all digits: it reads as 1 (strict)")
    assert error.partial == {"MsgType": "0111", "GroupCode": "01", "Fld02": "OK"}
    assert "9 bytes after the end of the message" in str(
        pytest.raises(msgframe.DecodeError, msgframe.unpack, corrupted).value)


@pytest.fixture
def archive_with_a_corrupted_prefix(tmp_path):
    """Three plain messages, one whose Fld38 prefix "919" became "9x9", three more. The 919
    bytes hold "000" after their first 9, so the corrupted message reads whole: Fld38 as 9
    bytes, Fld50 (the last field) as empty, and the rest of Fld38 as the next message."""
    plain = msgframe.pack({"MsgType": "0100", "GroupCode": "01", "Fld38": "P" * 40})
    text = "L" * 9 + "000" + "M" * 907
    long = msgframe.pack({"MsgType": "0100", "GroupCode": "01", "Fld38": text})
    corrupted = long.replace(b"919" + text.encode(), b"9x9" + text.encode())
    assert corrupted != long
    path = tmp_path / "day.bin"
    path.write_bytes(plain * 3 + corrupted + plain * 3)
    return path, 3 * len(plain)


def test_read_archives_ends_a_file_before_a_quiet_reading(archive_with_a_corrupted_prefix):
    path, start = archive_with_a_corrupted_prefix
    with dask.config.set(scheduler="sync"):
        # By default the message reads as a row with 9 characters in Fld38, its quiet reading in
        # the faults table, and the file's fault comes later, where what follows no longer reads
        # as a message.
        lenient = read_archives(path, errors="stop")
        rows = lenient.compute()
        assert rows["Fld38"].iloc[3] == "L" * 9
        quiet, fault = lenient.faults.iloc[0], lenient.faults.iloc[-1]
        assert (quiet["offset"], quiet["kind"], quiet["kept"]) == (start, "lenient_prefix", True)
        assert fault["offset"] > start and not fault["kept"]
        # strict=True: the rows end before it, and the fault names where that message starts.
        strict = read_archives(path, errors="stop", strict=True)
        assert list(strict.compute().index) == [0, start // 3, 2 * start // 3]
        fault = strict.faults.iloc[0]
        assert (fault["offset"], fault["message"], fault["field"], fault["member"]) == (
            start, 3, 38, "Fld38")
        assert str(fault["error"]).startswith(f"{path}: message 4 (from byte {start}): field 38 "
                                              f"(Fld38) at offset {fault['fault_offset']}: the "
                                              'length "9x9" is not all digits: it reads as 9')
        with pytest.raises(msgframe.DecodeError, match=r"message 4 .* \(strict\)$"):
            read_archives(path, strict=True)


def test_strict_buffers_stop_at_the_message(archive_with_a_corrupted_prefix):
    path, start = archive_with_a_corrupted_prefix
    data = path.read_bytes()
    for call in (lambda: list(msgframe.iter_unpack(data, strict=True)),
                 lambda: msgframe.unpack_array(data, strict=True)):
        with pytest.raises(msgframe.DecodeError) as caught:
            call()
        assert (caught.value.index, caught.value.field, caught.value.code) == (3, 38, None)
        assert str(caught.value).startswith(f"message 4 (from byte {start}): field 38 (Fld38)")
