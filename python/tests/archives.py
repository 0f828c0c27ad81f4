"""Random archives of back-to-back messages for the Dask reader's tests and its benchmark.

Each message packs a random record of a random catalogue definition: every member the definition
carries gets a value of its class (texts of any length the slot holds, some of them Latin-1 or
multi-byte UTF-8, raw bytes, integers and amounts of any sign), some are left out (they travel
empty or zero)."""

from __future__ import annotations

import random
from typing import Any, Dict, List

import msgframe
from msgframe import _core

_LAYOUT = _core.layout()  # (member, offset, size, class, width) per field
_ASCII = "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 0123456789-/.,"
_UTF8 = "äöüßéèñçø€ЖΩ中"


def _text(rng: random.Random, room: int) -> Any:
    length = rng.choice((0, rng.randint(0, room), room, min(room, rng.randint(0, 12))))
    roll = rng.random()
    if roll < 0.05 and length:  # Latin-1 bytes that are not UTF-8
        return bytes(rng.choice((0x41, 0x20, 0xE9, 0xFC, 0xC4)) for _ in range(length))
    if roll < 0.10 and length >= 3:  # multi-byte UTF-8 that fits the slot
        text = "".join(rng.choice(_UTF8) for _ in range(length // 3))
        return text + "x" * (length - len(text.encode()))
    return "".join(rng.choice(_ASCII) for _ in range(length))


def _value(rng: random.Random, class_name: str, size: int, width: int) -> Any:
    if class_name == "integer":
        return rng.choice((0, rng.randint(-9, 9), rng.randint(-99999, 999999)))
    if class_name.startswith("amount"):
        return rng.choice((0.0, rng.randint(-99999999, 999999999) / 100,
                           rng.randint(0, 9999) / 10000))
    if class_name == "raw":
        return bytes(rng.choice((0, rng.randrange(256))) for _ in range(width))
    return _text(rng, size - 1)  # the slot keeps a byte for the terminator


def random_record(rng: random.Random, definitions=None) -> Dict[str, Any]:
    definition = rng.choice(definitions or msgframe.catalog())
    record: Dict[str, Any] = {"MsgType": definition.type, "GroupCode": definition.group}
    for field in definition.fields:
        member, _offset, size, class_name, width = _LAYOUT[field]
        if field > 1 and rng.random() < 0.9:
            record[member] = _value(rng, class_name, size, width)
    return record


def random_messages(rng: random.Random, count: int, definitions=None) -> List[bytes]:
    definitions = definitions or msgframe.catalog()
    return [msgframe.pack(random_record(rng, definitions), check="none") for _ in range(count)]


def _drawn_messages(rng: random.Random, count: int, fill) -> List[bytes]:
    """count messages of definitions drawn at random (every one as likely), fill(record, member,
    size, class_name, width) setting each member the definition carries past the group code."""
    messages = []
    definitions = msgframe.catalog()
    for _ in range(count):
        definition = rng.choice(definitions)
        record: Dict[str, Any] = {"MsgType": definition.type, "GroupCode": definition.group}
        for field in definition.fields[1:]:
            member, _offset, size, class_name, width = _LAYOUT[field]
            fill(record, member, size, class_name, width)
        messages.append(msgframe.pack(record, check="none"))
    return messages


def clean_messages(rng: random.Random, count: int) -> List[bytes]:
    """count messages that read cleanly and strictly: every member the definition carries at a
    value its field carries as plain digits or text (no negative number, no NUL), ASCII texts."""

    def fill(record, member, size, class_name, width):
        if class_name == "integer":
            record[member] = rng.randint(0, 10 ** width - 1)
        elif class_name.startswith("amount"):
            unit = 10000 if "10000" in class_name else 100 if "100" in class_name else 1
            record[member] = rng.randint(0, 10 ** width - 1) / unit
        elif class_name == "raw":
            record[member] = bytes(rng.randrange(256) for _ in range(width))
        else:
            record[member] = "".join(rng.choice(_ASCII) for _ in range(rng.randint(0, size - 1)))

    return _drawn_messages(rng, count, fill)


def random_archive(rng: random.Random, count: int) -> bytes:
    return b"".join(random_messages(rng, count))


def write_archive(path, size: int, rng: random.Random, pool: List[bytes]) -> int:
    """Writes at least `size` bytes of messages drawn from `pool` to path; returns the count."""
    written = count = 0
    with open(path, "wb") as out:
        while written < size:
            chunk = b"".join(rng.choices(pool, k=4096))
            out.write(chunk)
            written += len(chunk)
            count += 4096
    return count


def traffic_messages(rng: random.Random, count: int, distinct: int = 300) -> List[bytes]:
    """count messages whose texts and raw fields repeat as real traffic's do: each member draws
    from `distinct` values of its own (drawn once), integers and amounts from any of theirs, every
    definition as likely."""
    values: Dict[str, List[Any]] = {}
    for member, _offset, size, class_name, width in _LAYOUT:
        if class_name != "integer" and not class_name.startswith("amount"):
            values[member] = [_value(rng, class_name, size, width) for _ in range(distinct)]

    def fill(record, member, size, class_name, width):
        if rng.random() < 0.9:
            record[member] = (rng.choice(values[member]) if member in values
                              else _value(rng, class_name, size, width))

    return _drawn_messages(rng, count, fill)


def write_distinct_archive(path, size: int, seed: int, chunk: int = 20000) -> int:
    """Writes at least `size` bytes of messages of every definition whose texts are nearly all
    distinct (random letters of random lengths), built as record arrays and packed by
    pack_array; returns the count."""
    import numpy as np

    rng = np.random.default_rng(seed)
    definitions = msgframe.catalog()
    types = np.array([d.type.encode() for d in definitions])
    groups = np.array([d.group.encode() for d in definitions])
    letters = np.frombuffer(_ASCII.encode(), np.uint8)
    written = count = 0
    with open(path, "wb") as out:
        while written < size:
            records = np.zeros(chunk, msgframe.RECORD_DTYPE)
            pick = rng.integers(0, len(definitions), chunk)
            records["MsgType"] = types[pick]
            records["GroupCode"] = groups[pick]
            for member, _offset, slot, class_name, width in _LAYOUT[2:]:
                if class_name == "integer":
                    records[member] = rng.integers(0, 10 ** min(width, 9), chunk)
                elif class_name.startswith("amount"):
                    records[member] = rng.integers(0, 10 ** min(width, 9), chunk) / 100
                elif class_name == "raw":
                    records[member] = rng.integers(0, 256, (chunk, width), np.uint8).view(
                        f"V{width}").ravel()
                else:
                    room = slot - 1
                    text = letters[rng.integers(0, len(letters), (chunk, slot))]
                    lengths = rng.integers(min(room, 4), room + 1, chunk)
                    text[np.arange(chunk), np.minimum(lengths, room)] = 0
                    text[:, room] = 0
                    records[member] = text.view(f"S{slot}").ravel()
            packed, _ = msgframe.pack_array(records, check="none")
            out.write(packed)
            written += len(packed)
            count += chunk
    return count
