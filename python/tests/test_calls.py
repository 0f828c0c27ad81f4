"""pack, unpack, unpack_from and iter_unpack as the extension's own functions: their arguments
taken as a def of the same signature takes them, in its words; pickled by name; iter_unpack's
iterator, which reads the buffer afresh at every step; pack's record, which a call that packs from
inside a record's methods, or from another thread meanwhile, does not share."""

import gc
import inspect
import pickle
import threading
import weakref

import pytest

import msgframe

PAIR = {"MsgType": "2100", "GroupCode": "01"}  # carries Fld05, Fld07 (integers), Fld10, Fld11
GOOD = msgframe.pack({**PAIR, "Fld05": 42, "Fld10": "BRANCH"})


# The same signatures as defs: what Python says to a call that does not fit them.
def pack(record, *, check="cut", amounts="float", frame="none"):
    pass


def unpack(data, *, strict=False, amounts="float"):
    pass


def unpack_from(data, offset=0, *, strict=False, amounts="float"):
    pass


CALLS = [
    ((), {}),
    ((GOOD, True), {}),
    ((GOOD, 0, True), {}),
    ((GOOD, True), {"strict": True}),
    ((GOOD, 0, 0), {"strict": True}),
    ((), {"strict": True}),
    ((GOOD,), {"stricter": True}),
    ((GOOD,), {"data": GOOD}),
    ((GOOD,), {"record": GOOD}),
    ((GOOD, 0), {"offset": 0}),
    ((GOOD, 0), {"data": GOOD, "strict": True}),
]


@pytest.mark.parametrize("reference", [pack, unpack, unpack_from], ids=lambda f: f.__name__)
@pytest.mark.parametrize("args,kwargs", CALLS)
def test_calls_that_do_not_fit_are_refused_in_pythons_words(reference, args, kwargs):
    try:
        reference(*args, **kwargs)
    except TypeError as expected:
        with pytest.raises(TypeError) as caught:
            getattr(msgframe, reference.__name__)(*args, **kwargs)
        # Python 3.13 and later may add a suggestion ("Did you mean ...?") after the words.
        assert str(caught.value) == str(expected).split(". Did you mean")[0]


def test_arguments_by_keyword():
    assert msgframe.unpack(data=GOOD, strict=True) == msgframe.unpack(GOOD)
    assert msgframe.unpack_from(data=GOOD, offset=0, strict=False) == (msgframe.unpack(GOOD),
                                                                      len(GOOD))
    assert msgframe.pack(record={**PAIR, "Fld05": 42, "Fld10": "BRANCH"}, check="strict") == GOOD


def test_signatures_and_pickling():
    for function in (msgframe.pack, msgframe.unpack, msgframe.unpack_from):
        reference = globals()[function.__name__]
        assert inspect.signature(function) == inspect.signature(reference)
        assert function.__module__ == "msgframe" and function.__doc__
        assert pickle.loads(pickle.dumps(function)) is function


# --- iter_unpack -------------------------------------------------------------------------------


def test_iteration_reads_the_buffer_at_every_step():
    data = bytearray(GOOD * 3)
    records = msgframe.iter_unpack(data)
    assert next(records)["Fld05"] == 42
    data[len(GOOD):2 * len(GOOD)] = msgframe.pack({**PAIR, "Fld05": 7, "Fld10": "BRANCH"})
    assert next(records)["Fld05"] == 7
    del data[-5:]
    with pytest.raises(msgframe.DecodeError) as caught:
        next(records)
    assert caught.value.index == 2 and str(caught.value).startswith("message 3 ")
    assert list(records) == []  # an error ends the iteration


def test_iteration_stops_at_the_length_it_began_with():
    data = bytearray(GOOD)
    records = msgframe.iter_unpack(data)
    data += GOOD
    assert len(list(records)) == 1
    data = bytearray(GOOD * 2)
    records = msgframe.iter_unpack(data)
    next(records)
    del data[len(GOOD) - 1:]
    with pytest.raises(ValueError, match=f"offset {len(GOOD)} is outside the data's "):
        next(records)


def test_an_iterator_in_a_cycle_is_collected():
    class Buffer(bytearray):
        pass

    data = Buffer(GOOD)
    data.records = msgframe.iter_unpack(data)
    gone = weakref.ref(data)
    del data
    gc.collect()
    assert gone() is None


# --- pack's record -----------------------------------------------------------------------------


class Items:
    """keys() and __getitem__, as pack reads a record that is not a dict; each key read calls
    reading(key) first."""

    def __init__(self, values, reading=lambda key: None):
        self.values, self.reading = values, reading

    def keys(self):
        return list(self.values)

    def __getitem__(self, key):
        self.reading(key)
        return self.values[key]


OTHER = {"MsgType": "2101", "GroupCode": "05", "Fld08": 12.5, "Fld09": 3}


def test_a_pack_inside_a_pack():
    inner = []

    def reading(key):  # once MsgType, GroupCode and Fld05 are stored
        if key == "Fld10":
            inner.append(msgframe.pack(OTHER))

    assert msgframe.pack(Items({**PAIR, "Fld05": 42, "Fld10": "BRANCH"}, reading)) == GOOD
    assert inner == [msgframe.pack(OTHER, check="none")]


class Failing:
    def __index__(self):
        raise ZeroDivisionError


def test_a_refused_record_leaves_nothing_behind():
    np = pytest.importorskip("numpy")
    full = {**PAIR, "Fld05": 1, "Fld07": 2, "Fld10": "X" * 20, "Fld11": "Y" * 12}
    with pytest.raises(msgframe.PackError):
        msgframe.pack({**full, "Fld03": "not carried"})
    with pytest.raises(msgframe.PackError):
        msgframe.pack({**full, "Fld05": 2**40})
    with pytest.raises(ZeroDivisionError):
        msgframe.pack({**full, "Fld07": Failing()})
    zeros = np.zeros(1, msgframe.RECORD_DTYPE)
    zeros["MsgType"], zeros["GroupCode"] = b"2100", b"01"
    assert msgframe.pack(PAIR) == msgframe.pack_array(zeros)[0]


class Clearing:
    """An integer whose __index__ changes the dict that holds it."""

    def __init__(self, record, change):
        self.record, self.change = record, change

    def __index__(self):
        self.change(self.record)
        return 7


@pytest.mark.parametrize("change", [dict.clear, lambda record: record.pop("Fld07"),
                                    lambda record: record.update(Fld99=1)],
                         ids=["clear", "del", "add"])
def test_a_dict_changed_while_it_is_read_is_refused(change):
    """The members after the change were left empty, the message packed without a word."""
    record = {**PAIR, "Fld05": 0, "Fld07": 2, "Fld10": "X", "Fld11": "Y"}
    record["Fld05"] = Clearing(record, change)
    with pytest.raises(RuntimeError, match="the record's dict changed size while its members "
                                           "were read"):
        msgframe.pack(record)
    assert msgframe.pack(PAIR) == msgframe.pack(PAIR, check="none")  # nothing left behind


def test_threads_packing_while_a_record_waits():
    waiting, done = threading.Event(), threading.Event()

    def reading(key):
        if key == "Fld10":
            waiting.set()
            done.wait(10)  # the other thread packs meanwhile

    results = {}
    first = threading.Thread(target=lambda: results.setdefault(
        "first", msgframe.pack(Items({**PAIR, "Fld05": 42, "Fld10": "BRANCH"}, reading))))
    first.start()
    assert waiting.wait(10)
    results["second"] = msgframe.pack(OTHER)
    done.set()
    first.join(10)
    assert results == {"first": GOOD, "second": msgframe.pack(OTHER, check="none")}
