"""The package's types against what it does: the Record TypedDict against the field table, the
Literal types against the words the functions take, and the stub's bytes-like type."""

import ast
import typing
from pathlib import Path

import pytest

import msgframe
from conftest import layout

STUB = ast.parse((Path(msgframe.__file__).parent / "__init__.pyi").read_text())


def stub_alias(name: str) -> ast.expr:
    (node,) = [n for n in STUB.body if isinstance(n, ast.Assign) and n.targets[0].id == name]
    return node.value


def test_record_has_every_member_with_its_value_type():
    hints = typing.get_type_hints(msgframe.Record)
    assert list(hints) == list(layout())  # the 54 members, in field order
    for member, (_offset, _size, class_name, _width) in layout().items():
        if class_name == "integer":
            expected = int
        elif class_name.startswith("amount"):
            expected = float
        elif class_name == "raw":
            expected = bytes
        else:
            expected = typing.Union[str, bytes]
        assert hints[member] == expected, member


@pytest.mark.parametrize("alias,call", [
    ("Check", lambda word: msgframe.pack({"MsgType": "2100", "GroupCode": "01"}, check=word)),
    ("Texts", lambda word: msgframe.unpack_frame(b"", texts=word)),
])
def test_literals_are_the_words_taken(alias, call):
    words = [element.value for element in stub_alias(alias).slice.elts]
    for word in words:
        call(word)
    with pytest.raises(ValueError):
        call("other")
    if alias == "Texts":
        assert tuple(words) == typing.get_args(msgframe._frame.Texts)


def test_bytes_like_names_no_any():
    names = {node.id for node in ast.walk(stub_alias("BytesLike")) if isinstance(node, ast.Name)}
    names |= {node.attr for node in ast.walk(stub_alias("BytesLike"))
              if isinstance(node, ast.Attribute)}
    assert "Any" not in names and {"bytes", "bytearray", "memoryview", "mmap"} <= names
    for data in (b"", bytearray(), memoryview(b""), __import__("array").array("B")):
        assert msgframe.index(data).tolist() == []
