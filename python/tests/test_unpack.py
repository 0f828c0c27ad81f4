"""unpack, unpack_from, iter_unpack and catalog: the values, their types and the buffer forms."""

import array

import pytest

import msgframe
from conftest import example_records, layout


def test_catalogue_rows_are_named_tuples():
    definitions = msgframe.catalog()
    assert len(definitions) == 246
    first = definitions[0]
    assert isinstance(first, msgframe.Definition)
    assert (first.type, first.group) == ("0100", "01")
    assert first.bitmap == bytes.fromhex("8a26e02004004000")
    assert first.fields == (1, 5, 7, 11, 14, 15, 17, 18, 19, 27, 38, 50)
    for definition in definitions:
        bits = int.from_bytes(definition.bitmap, "big")
        carried = tuple(f for f in range(1, 54) if bits >> (64 - f) & 1)
        assert definition.fields == carried


def test_values_take_their_python_types(filled_records):
    slots = layout()
    for record in filled_records:
        unpacked = msgframe.unpack(msgframe.pack(record, check="none"))
        assert list(unpacked) == list(record)  # MsgType, then the announced fields in order
        for member, value in unpacked.items():
            class_name, width = slots[member][2:]
            if class_name == "raw":
                assert value == record[member] and len(value) == width
            elif class_name == "integer":
                assert type(value) is int and value == record[member]
            elif class_name.startswith("amount"):
                assert type(value) is float and value == record[member]
            elif class_name == "fixed text":
                assert value == record[member].ljust(width)  # fixed texts travel space-filled
            else:
                assert value == record[member]


def test_texts_that_are_not_utf8_are_bytes():
    record = {"MsgType": "0111", "GroupCode": "01", "Fld02": "OK", "Fld03": b"Caf\xe9"}
    unpacked = msgframe.unpack(msgframe.pack(record, check="none"))
    assert unpacked["Fld03"] == b"Caf\xe9"
    assert unpacked["Fld02"] == "OK"
    record["Fld03"] = "Café"
    assert msgframe.unpack(msgframe.pack(record, check="none"))["Fld03"] == "Café"


def test_example_records_read_back():
    for record in example_records():
        message = msgframe.pack(record, check="none")
        unpacked = msgframe.unpack(message)
        assert unpacked["MsgType"] == record["MsgType"]
        assert msgframe.unpack(msgframe.pack(unpacked, check="none")) == unpacked


@pytest.mark.parametrize("form", [bytes, bytearray, memoryview, lambda b: array.array("B", b)])
def test_any_bytes_like_object(archive, form):
    data, messages = archive
    assert msgframe.unpack(form(messages[0])) == msgframe.unpack(messages[0])
    assert list(msgframe.iter_unpack(form(data))) == [msgframe.unpack(m) for m in messages]
    assert msgframe.unpack_from(form(data), len(messages[0]))[1] == len(messages[0]) + len(
        messages[1])


def test_unpack_from_walks_back_to_back_messages(archive):
    data, messages = archive
    offset = 0
    for message in messages:
        record, end = msgframe.unpack_from(data, offset)
        assert record == msgframe.unpack(message)
        assert end == offset + len(message)
        offset = end
    assert offset == len(data)
    assert msgframe.unpack_from(memoryview(data)[len(messages[0]):])[1] == len(messages[1])


def test_iter_unpack_of_nothing_yields_nothing():
    assert list(msgframe.iter_unpack(b"")) == []


@pytest.mark.parametrize("offset", [-1, 10**6])
def test_offset_outside_the_data(archive, offset):
    with pytest.raises(ValueError, match="outside the data"):
        msgframe.unpack_from(archive[0], offset)


def test_what_is_not_bytes_is_refused():
    with pytest.raises(TypeError):
        msgframe.unpack("2100")
    with pytest.raises(TypeError):
        msgframe.iter_unpack(42)


def test_version():
    assert isinstance(msgframe.__version__, str)
    assert msgframe.__version__.count(".") == 2


def test_stubs_declare_the_interface():
    import ast
    import inspect
    from pathlib import Path

    package = Path(msgframe.__file__).parent
    assert (package / "py.typed").exists()
    tree = ast.parse((package / "__init__.pyi").read_text())
    declared = {node.name: node for node in tree.body
                if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    declared.update({node.target.id: node for node in tree.body if isinstance(node, ast.AnnAssign)})
    declared.update({alias.asname: node for node in tree.body if isinstance(node, ast.ImportFrom)
                     for alias in node.names if alias.asname == alias.name})  # re-exported
    assert set(msgframe.__all__) <= set(declared)
    for name in msgframe.__all__:
        obj = getattr(msgframe, name)
        if inspect.isroutine(obj):  # pack, unpack and unpack_from are the extension's own
            stub = declared[name].args
            params = inspect.signature(obj).parameters
            assert [a.arg for a in stub.args] + [a.arg for a in stub.kwonlyargs] == list(params)
