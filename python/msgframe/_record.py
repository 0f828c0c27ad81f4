"""The type of a record as unpack gives it and pack takes it: a dict of member names to values."""

from __future__ import annotations

from typing import TypedDict, Union

# str when its bytes are UTF-8, else bytes.
Text = Union[str, bytes]


class Record(TypedDict, total=False):
    """A record's members, each with the type of its value: texts str (bytes when not UTF-8),
    raw fields bytes of their width, integers int, amounts float in the record's unit. Decoding
    gives MsgType and the members a message announces; pack takes any of them."""

    MsgType: Text
    GroupCode: Text
    Fld02: Text
    Fld03: Text
    Fld04: float
    Fld05: int
    Fld06: Text
    Fld07: int
    Fld08: float
    Fld09: int
    Fld10: Text
    Fld11: Text
    Fld12: float
    Fld13: Text
    Fld14: int
    Fld15: Text
    Fld16: Text
    Fld17: Text
    Fld18: Text
    Fld19: Text
    Fld20: Text
    Fld21: int
    Fld22: bytes
    Fld23: bytes
    Fld24: bytes
    Fld25: float
    Fld26: bytes
    Fld27: Text
    Fld28: Text
    Fld29: Text
    Fld30: int
    Fld31: int
    Fld32: float
    Fld33: int
    Fld34: bytes
    Fld35: int
    Fld36: bytes
    Fld37: Text
    Fld38: Text
    Fld39: Text
    Fld40: Text
    Fld41: Text
    Fld42: Text
    Fld43: int
    Fld44: int
    Fld45: Text
    Fld46: int
    Fld47: Text
    Fld48: float
    Fld49: float
    Fld50: Text
    Fld51: Text
    Fld52: Text
    Fld53: Text
