"""Shared fixtures: the repository's example records and malformed messages."""

import json
from pathlib import Path

import pytest
from hypothesis.configuration import set_hypothesis_home_dir

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"

# Hypothesis keeps its caches in the build tree, not in the sources.
set_hypothesis_home_dir(str(ROOT / "build" / "python" / "hypothesis"))


def python_value(member, value):
    """A value of the tool's JSON form as the package takes it: {"hex": ...} and raw hex strings
    as bytes."""
    if isinstance(value, dict):
        return bytes.fromhex(value["hex"])
    if layout()[member][2] == "raw":
        return bytes.fromhex(value)
    return value


def example_records():
    """Every record of the example JSON Lines files, in the package's value types."""
    records = []
    for path in sorted(EXAMPLES.glob("*.jsonl")):
        for line in path.read_text(encoding="utf-8").splitlines():
            if line.strip():
                records.append({member: python_value(member, value)
                                for member, value in json.loads(line).items()})
    return records


def malformed_messages():
    """(name, bytes, what the file's comment says) of every example of a malformed message."""
    found = []
    for path in sorted((EXAMPLES / "malformed").glob("*.hex")):
        lines = path.read_text().splitlines()
        comment = " ".join(line[1:].strip() for line in lines if line.startswith("#"))
        hex_text = "".join(line for line in lines if not line.startswith("#"))
        found.append((path.stem, bytes.fromhex(hex_text), comment))
    return found


class KeysAndItems:
    """A record that is no dict: keys() and __getitem__, nothing else."""

    def __init__(self, values):
        self._values = values

    def keys(self):
        return list(self._values)

    def __getitem__(self, key):
        return self._values[key]


def layout():
    """member -> (slot offset, slot size, class name, width)."""
    import msgframe

    return {row[0]: row[1:] for row in msgframe._core.layout()}


def sample_value(class_name, width):
    if class_name == "raw":
        return bytes(range(1, width + 1))
    if class_name == "integer":
        return 7
    if class_name.startswith("amount"):
        return 12.0  # a whole number: field 4 travels unscaled
    return "AB"


@pytest.fixture(scope="session")
def filled_records():
    """One record per catalogue definition, every carried member at a plausible value."""
    import msgframe

    slots = layout()
    members = list(slots)  # in field order
    records = []
    for definition in msgframe.catalog():
        record = {"MsgType": definition.type, "GroupCode": definition.group}
        for field in definition.fields[1:]:  # field 1 is the group code
            member = members[field]
            _, _, class_name, width = slots[member]
            record[member] = sample_value(class_name, width)
        records.append(record)
    return records


@pytest.fixture(scope="session")
def archive(filled_records):
    """Every filled record's message, back to back, and the messages."""
    import msgframe

    messages = [msgframe.pack(record, check="none") for record in filled_records]
    return b"".join(messages), messages
