"""RECORD_DTYPE, unpack_array, index and pack_array: the bulk paths against the exports, and
threads decoding at once."""

import threading

import numpy as np
import pytest

import msgframe
from conftest import layout


def test_record_dtype_is_the_record_layout():
    dtype = msgframe.RECORD_DTYPE
    assert dtype.itemsize == 5920
    assert dtype.names[:3] == ("MsgType", "GroupCode", "Fld02") and dtype.names[-1] == "Fld53"
    for member, (offset, size, class_name, width) in layout().items():
        kind, at = dtype.fields[member][:2]
        assert at == offset
        if class_name == "integer":
            assert kind == np.dtype("<i4")
        elif class_name.startswith("amount"):
            assert kind == np.dtype("<f8")
        elif class_name == "raw":
            assert kind == np.dtype(f"V{width}")
        else:
            assert kind == np.dtype(f"S{size}")
    assert "RECORD_DTYPE" in dir(msgframe)
    assert dtype.fields["Fld04"][1] == 64 and dtype.fields["Fld53"][1] == 4920


def test_unpack_array_holds_what_unpackn_writes(archive):
    data, messages = archive
    records, offsets = msgframe.unpack_array(data)
    assert records.dtype == msgframe.RECORD_DTYPE and offsets.dtype == np.int64
    assert len(records) == len(messages)
    assert offsets.tolist() == np.cumsum([0] + [len(m) for m in messages[:-1]]).tolist()
    for record, message in zip(records, messages):
        result, expected = msgframe._core.unpackn_record(message)
        assert result == len(message)
        assert record.tobytes() == expected


def test_unpack_array_values_match_unpack(archive):
    data, messages = archive
    records, _ = msgframe.unpack_array(data)
    for record, message in zip(records, messages):
        for member, value in msgframe.unpack(message).items():
            stored = record[member]
            if isinstance(value, str):
                value = value.encode()
            if isinstance(value, bytes):
                stored = bytes(stored)[:len(value)]
            assert stored == value, member


def test_raw_fields_of_records_keep_trailing_zero_bytes():
    """Fld22 is the one raw field a definition carries."""
    definition = next(d for d in msgframe.catalog() if 22 in d.fields)
    value = b"\x07\x00\x09" + bytes(5)
    message = msgframe.pack({"MsgType": definition.type, "GroupCode": definition.group,
                             "Fld22": value}, check="none")
    records, _ = msgframe.unpack_array(message * 2)
    assert bytes(records["Fld22"][1]) == value == msgframe.unpack(message)["Fld22"]


def test_empty_data_gives_empty_arrays():
    records, offsets = msgframe.unpack_array(b"")
    assert records.shape == (0,) and records.dtype == msgframe.RECORD_DTYPE
    assert offsets.shape == (0,) and offsets.dtype == np.int64
    assert msgframe.index(b"").shape == (0,)


@pytest.mark.parametrize("every", [1, 2, 7, 246, 1000])
def test_index_every(archive, every):
    data, _ = archive
    _, offsets = msgframe.unpack_array(data)
    found = msgframe.index(data, every=every)
    assert found.dtype == np.int64
    assert found.tolist() == offsets[::every].tolist()


def test_index_matches_repeated_unpack_from(archive):
    data, _ = archive
    expected, offset = [], 0
    while offset < len(data):
        expected.append(offset)
        offset = msgframe.unpack_from(data, offset)[1]
    assert msgframe.index(data).tolist() == expected


@pytest.mark.parametrize("every", [0, -1])
def test_index_refuses_every_below_one(archive, every):
    with pytest.raises(ValueError, match="every must be 1 or more"):
        msgframe.index(archive[0], every=every)


def test_threads_decoding_at_once(archive):
    data, _ = archive
    buffers = [data * (3 + i) for i in range(4)]
    expected = [msgframe.unpack_array(b) for b in buffers]
    results = [[] for _ in buffers]
    start = threading.Barrier(len(buffers))

    def decode(i):
        start.wait()
        for _ in range(5):
            results[i].append((msgframe.unpack_array(buffers[i]), msgframe.index(buffers[i])))

    threads = [threading.Thread(target=decode, args=(i,)) for i in range(len(buffers))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for i, runs in enumerate(results):
        assert len(runs) == 5
        for (records, offsets), index in runs:
            assert records.tobytes() == expected[i][0].tobytes()
            assert offsets.tolist() == expected[i][1].tolist() == index.tolist()


def test_pack_array_undoes_unpack_array(archive):
    data, messages = archive
    records, offsets = msgframe.unpack_array(data)
    packed, packed_offsets = msgframe.pack_array(records)
    assert packed == data
    assert packed_offsets.dtype == np.int64 and packed_offsets.tolist() == offsets.tolist()
    # A view that is not contiguous packs the same.
    every_other, _ = msgframe.pack_array(records[::2])
    assert every_other == b"".join(messages[::2])


def test_pack_array_reads_any_stride(archive):
    data, messages = archive
    records, _ = msgframe.unpack_array(data)
    assert msgframe.pack_array(records[::-1])[0] == b"".join(reversed(messages))
    one = np.broadcast_to(records[:1], (5,))  # every record the same bytes, no copy made
    assert one.strides == (0,) and msgframe.pack_array(one)[0] == messages[0] * 5


def test_pack_array_of_unaligned_records(archive):
    data, _ = archive
    records, _ = msgframe.unpack_array(data)
    raw = bytearray(1) + bytearray(records.tobytes())
    unaligned = np.frombuffer(raw, dtype=msgframe.RECORD_DTYPE, offset=1)
    assert msgframe.pack_array(unaligned)[0] == data


def test_pack_array_judges_records_by_their_members_bytes_only(archive):
    """The bytes outside every member (the byte after each raw field, the padding between slots)
    never decide anything: records with all of them set, and the copies NumPy makes without them
    (which refused a record "not carried" at random), pack as the records unpack_array made. The
    dtype np.concatenate makes, the same members without the gaps, packs as RECORD_DTYPE."""
    data, _ = archive
    records, offsets = msgframe.unpack_array(data)
    dtype = msgframe.RECORD_DTYPE
    outside = np.ones(dtype.itemsize, bool)
    for name in dtype.names:
        kind, at = dtype.fields[name][:2]
        outside[at:at + kind.itemsize] = False
    assert outside.sum() == 29 and outside[[340, 343, 348, 364, 473]].all()
    dirty = records.copy()
    dirty.view(np.uint8).reshape(len(dirty), -1)[:, outside] = 0xA5
    copies = [dirty, records.copy(), np.array(records), records[np.arange(len(records))],
              records[records["MsgType"] != b""]]
    for copy in copies:
        for check in ("cut", "strict"):
            packed, packed_offsets = msgframe.pack_array(copy, check=check)
            assert packed == data and packed_offsets.tolist() == offsets.tolist()
    joined = np.concatenate([dirty, records])
    assert joined.dtype.itemsize == 5891 and joined.dtype != dtype
    assert msgframe.pack_array(joined)[0] == data * 2


def test_pack_array_names_the_record_it_cannot_pack(archive):
    records, _ = msgframe.unpack_array(archive[0])
    records[3]["MsgType"] = b"9999"
    with pytest.raises(msgframe.PackError, match=r'^record 3: no definition holds MsgType "9999"'
                       ) as caught:
        msgframe.pack_array(records)
    assert (caught.value.code, caught.value.member, caught.value.index) == (-1, None, 3)


@pytest.mark.parametrize("make", [lambda: np.zeros(3, dtype="<f8"),
                                  lambda: np.zeros((2, 2), dtype=msgframe.RECORD_DTYPE)],
                         ids=["other dtype", "two dimensions"])
def test_pack_array_takes_only_record_arrays(make):
    with pytest.raises(TypeError, match="RECORD_DTYPE"):
        msgframe.pack_array(make())


def test_pack_array_of_nothing():
    packed, offsets = msgframe.pack_array(np.zeros(0, dtype=msgframe.RECORD_DTYPE))
    assert packed == b"" and offsets.shape == (0,) and offsets.dtype == np.int64


def test_large_arrays_hold_the_same_records(archive):
    data, messages = archive
    big = data * 25  # past the size where the records get pages of their own
    records, offsets = msgframe.unpack_array(big)
    assert len(records) == 25 * len(messages) and records.nbytes > 32 << 20
    assert records.flags.writeable and records.flags.c_contiguous
    small, _ = msgframe.unpack_array(data)
    assert (records.reshape(25, -1) == small).all()
    records[0]["Fld05"] = 5  # writable memory, released with the array
    del records
