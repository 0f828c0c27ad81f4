"""msgframe.dask.read_archives on a cluster deployed as separate scheduler and worker processes
with the README's commands and on a LocalCluster, both on 127.0.0.1 only: the frame equals what
iter_unpack and unpack_frame give in one process, for every texts=. Also the index against
repeated unpack_from."""

from __future__ import annotations

import contextlib
import io
import json
import os
import random
import shlex
import signal
import subprocess
import sys
import time

import dask
import numpy as np
import pandas as pd
import pytest
from dask.dataframe.optimize import optimize_dataframe_getitem
from dask.layers import DataFrameIOLayer
from distributed import Client, LocalCluster

import msgframe
from msgframe.dask import archive_meta, read_archives

from archives import clean_messages, random_archive, random_messages, random_record, write_archive
from conftest import ROOT, malformed_messages

TIMEOUT = 120  # seconds any one cluster step may take


# --- clusters ------------------------------------------------------------------------------------


def _stop(process: subprocess.Popen) -> None:
    """Stops a process the test started and everything it started (its own process group)."""
    if process.poll() is None:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(process.pid, signal.SIGKILL)
            process.wait(timeout=20)


def readme_commands() -> dict[str, list[str]]:
    """The scheduler and worker commands of the README's "Running on a cluster", as words."""
    text = (ROOT / "README.md").read_text()
    section = text[text.index("### Running on a cluster"):text.index("### Benchmark")]
    commands = {}
    for line in section.splitlines():
        if line.strip().startswith("~/.venvs/msgframe/bin/python -m "):
            words = shlex.split(line, comments=True)
            commands[words[3]] = words
    assert set(commands) == {"scheduler", "worker"}, commands
    return commands


def deployed_command(words: list[str], replace: dict[str, str], extra: list[str]) -> list[str]:
    """A README command run with this interpreter (the environment's python, as the README's),
    its addresses and counts replaced."""
    return [sys.executable] + [replace.get(w, w) for w in words[1:]] + extra


@contextlib.contextmanager
def deployed_cluster(directory, workers: int = 2):
    """The README's scheduler and worker commands (worker processes of one thread each) on a free
    loopback port; yields the scheduler's address."""
    scheduler_file = directory / "scheduler.json"
    commands = readme_commands()
    assert commands["scheduler"][1:3] == commands["worker"][1:3] == ["-m", "dask"]
    started = []
    logs = []
    try:
        log = open(directory / "scheduler.log", "wb")
        logs.append(log)
        started.append(subprocess.Popen(
            deployed_command(commands["scheduler"], {"10.0.0.1": "127.0.0.1", "8786": "0"},
                             ["--no-dashboard", "--scheduler-file", str(scheduler_file)]),
            stdout=log, stderr=subprocess.STDOUT, start_new_session=True))
        deadline = time.monotonic() + TIMEOUT
        while not scheduler_file.exists() or not scheduler_file.read_text().strip():
            assert started[0].poll() is None, (directory / "scheduler.log").read_text()
            assert time.monotonic() < deadline, "the scheduler did not start"
            time.sleep(0.1)
        address = json.loads(scheduler_file.read_text())["address"]
        assert address.startswith("tcp://127.0.0.1:"), address
        for n in range(workers):
            log = open(directory / f"worker-{n}.log", "wb")
            logs.append(log)
            started.append(subprocess.Popen(
                deployed_command(commands["worker"], {"tcp://10.0.0.1:8786": address, "8": "1"},
                                 ["--host", "127.0.0.1", "--no-dashboard", "--name",
                                  f"worker-{n}", "--local-directory", str(directory / f"w{n}")]),
                stdout=log, stderr=subprocess.STDOUT, start_new_session=True))
        yield address
    finally:
        for process in reversed(started):
            _stop(process)
        for log in logs:
            log.close()


@pytest.fixture(scope="module", params=["deployed", "local"])
def client(request, tmp_path_factory):
    """A client of two single-threaded worker processes, the default scheduler while it lives."""
    with contextlib.ExitStack() as stack:
        if request.param == "deployed":
            address = stack.enter_context(deployed_cluster(tmp_path_factory.mktemp("cluster")))
        else:
            address = stack.enter_context(LocalCluster(
                n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                dashboard_address=None, worker_dashboard_address=None))
        client = stack.enter_context(Client(address, timeout=TIMEOUT))
        client.wait_for_workers(2, timeout=TIMEOUT)
        assert all(w.startswith("tcp://127.0.0.1:") for w in client.scheduler_info()["workers"])
        assert dask.base.get_scheduler() == client.get
        yield client


def compute(client, frame):
    """The frame's pandas result, computed on the cluster within TIMEOUT."""
    return client.compute(frame).result(timeout=TIMEOUT)


def tasks_on_workers(client):
    """How many tasks each worker has run so far."""
    return client.run(lambda dask_worker: dask_worker.state.executed_count)


# --- what one process gives ----------------------------------------------------------------------


def expected_frame(paths, columns=None):
    """The frame read_archives should give, from iter_unpack and unpack_from on whole files."""
    meta = archive_meta(columns)
    rows = {name: [] for name in meta.columns}
    offsets = []
    for path in paths:
        data = open(path, "rb").read()
        offset = 0
        for record in msgframe.iter_unpack(data):
            rows["source"].append(str(path))
            offsets.append(offset)
            for name in meta.columns[1:]:
                missing = np.nan if meta[name].dtype == np.float64 else None
                rows[name].append(record.get(name, missing))
            _, offset = msgframe.unpack_from(data, offset)
    return pd.DataFrame({name: pd.Series(values, dtype=meta[name].dtype)
                         for name, values in rows.items()}, columns=meta.columns).set_axis(
        pd.Index(offsets, dtype=np.int64, name="offset"))


def unpack_frames(paths, columns=None, texts="str", **options):
    """unpack_frame of each whole file, as read_archives gives its rows: source first, every
    member asked (or all of them), categories as objects, indexed by offset."""
    members = [c for c in archive_meta(columns).columns if c != "source"]
    frames = []
    for path in paths:
        frame = msgframe.unpack_frame(open(path, "rb").read(), members, texts=texts, **options)
        frame.insert(0, "source", str(path))
        frames.append(frame)
    return objects(pd.concat(frames))


def fault_tables(paths, **options):
    """The faults tables of unpack_frame on each whole file, as read_archives gives them."""
    tables = []
    for path in paths:
        table = msgframe.unpack_frame(open(path, "rb").read(), [], **options).attrs["faults"]
        table.insert(0, "source", str(path))
        tables.append(table)
    return pd.concat(tables, ignore_index=True)


def objects(frame: pd.DataFrame) -> pd.DataFrame:
    """The frame with its categorical columns as object columns (partitions and files each have
    categories of their own)."""
    return frame.astype({c: object for c in frame.columns if frame[c].dtype == "category"})


def assert_same(got: pd.DataFrame, expected: pd.DataFrame) -> None:
    pd.testing.assert_frame_equal(got, expected, check_exact=True)


@pytest.fixture(scope="module")
def archives(tmp_path_factory):
    """Four files of random messages of every definition, of different sizes, and an empty one."""
    rng = random.Random(14)
    directory = tmp_path_factory.mktemp("archives")
    paths = []
    for n, count in enumerate([700, 1, 0, 2500, 40]):
        path = directory / f"day-{n}.bin"
        path.write_bytes(random_archive(rng, count))
        paths.append(path)
    return paths


# --- the frame -----------------------------------------------------------------------------------


@pytest.mark.parametrize("blocksize", [6000, "100 kB", "64MiB"])
def test_frame_equals_iter_unpack(client, archives, blocksize):
    before = tasks_on_workers(client)
    frame = read_archives(archives, blocksize=blocksize)
    assert list(frame.columns) == list(archive_meta().columns)
    assert frame.dtypes.equals(archive_meta().dtypes)
    # no fault; the quiet readings of the random messages (lone minus signs) as unpack_frame
    # finds them
    assert frame.faults["kept"].all()
    pd.testing.assert_frame_equal(frame.faults, fault_tables(archives))
    got = compute(client, frame)
    assert_same(got, expected_frame(archives))
    # the index pass and the partitions ran on the workers' processes
    ran = tasks_on_workers(client)
    assert sum(ran.values()) - sum(before.values()) >= frame.npartitions + len(archives)


def test_partitions_start_at_messages_near_blocksize(client, archives):
    frame = read_archives(archives, blocksize=6000)
    parts = [part for part in client.gather(client.compute(frame.to_delayed())) if len(part)]
    for path in archives:
        data = path.read_bytes()
        starts = msgframe.index(data)
        mine = [part for part in parts if part["source"].iloc[0] == str(path)]
        assert {part.index[0] for part in mine} <= set(starts)
        assert sum(len(part) for part in mine) == len(starts)
        if len(data) > 3 * 6000:  # about one partition per 6000 bytes
            assert len(data) // 6000 // 2 <= len(mine) <= len(data) // 6000 + 1


def test_the_longest_message_across_partitions(client, tmp_path):
    rng = random.Random(5)
    (big,) = [d for d in msgframe.catalog() if (d.type, d.group) == ("9100", "99")]
    record = random_record(rng, [big])
    for member, _offset, size, class_name, _width in (
            msgframe._core.layout()[f] for f in big.fields[1:]):
        if class_name.endswith("length"):
            record[member] = "L" * (size - 1)
    long_message = msgframe.pack(record, check="none")
    assert len(long_message) > 5000
    small = random_messages(rng, 30)
    path = tmp_path / "straddle.bin"
    path.write_bytes(b"".join(small[:15] + [long_message] + small[15:]))
    alone = tmp_path / "alone.bin"
    alone.write_bytes(long_message)
    for blocksize in (5916, 6000, len(long_message) + 5916, 2 * len(long_message) + 1):
        frame = read_archives([path, alone], blocksize=blocksize)
        assert_same(compute(client, frame), expected_frame([path, alone]))


@pytest.mark.parametrize("columns", [["MsgType", "Fld08"], ["Fld53", "GroupCode", "Fld22"],
                                     ["offset"], ["Fld05", "source", "offset", "Fld05"]])
def test_columns(client, archives, columns):
    frame = read_archives(archives, blocksize=8192, columns=columns)
    expected = expected_frame(archives, columns)
    assert list(frame.columns) == list(expected.columns)
    assert_same(compute(client, frame), expected)


def test_selecting_columns_projects_the_reader(client, archives):
    frame = read_archives(archives, blocksize=8192)
    chosen = frame[["Fld08", "MsgType"]]
    # the selection reaches the reader when the graph is optimised, before the layers fuse
    graph = optimize_dataframe_getitem(chosen.dask, chosen.__dask_keys__())
    (reader,) = [layer for layer in graph.layers.values() if isinstance(layer, DataFrameIOLayer)]
    assert sorted(reader.columns) == ["Fld08", "MsgType"]
    assert_same(compute(client, chosen), expected_frame(archives)[["Fld08", "MsgType"]])
    sums = compute(client, frame.groupby("MsgType").Fld08.sum())
    expected = expected_frame(archives).groupby("MsgType").Fld08.sum()
    pd.testing.assert_series_equal(sums.sort_index(), expected.sort_index(), check_exact=False)


@pytest.mark.parametrize("texts", ["str", "bytes", "category"])
def test_every_texts_equals_unpack_frame(client, archives, texts, monkeypatch):
    # batches of a few messages, so that every partition decodes several into its columns
    monkeypatch.setattr(msgframe.dask, "BATCH_BYTES", 3000)
    frame = read_archives(archives, blocksize="20 kB", texts=texts)
    assert frame.dtypes.equals(archive_meta(texts=texts).dtypes)
    got = compute(client, frame)
    if texts == "category":  # texts, raw fields and the source
        assert all(got[c].dtype == "category" for c in got.columns
                   if archive_meta()[c].dtype == object)
    assert_same(objects(got), unpack_frames(archives, texts=texts))
    chosen = compute(client, read_archives(archives, columns=["Fld10", "MsgType"], texts=texts))
    assert_same(objects(chosen), unpack_frames(archives, ["Fld10", "MsgType"], texts))
    if texts == "str":
        assert_same(got, expected_frame(archives))


def test_count_of_every_column(client, archives):
    counts = compute(client, read_archives(archives, blocksize="20 kB", texts="category").count())
    expected = unpack_frames(archives).count()
    pd.testing.assert_series_equal(counts, expected)


def test_patterns_expand_as_read_csv(client, archives):
    directory = archives[0].parent
    frame = read_archives(str(directory / "day-*.bin"))
    assert_same(compute(client, frame), expected_frame(sorted(archives)))
    both = read_archives([directory / "day-[34].bin", str(directory / "day-0.bin")])
    assert_same(compute(client, both), expected_frame(
        [directory / "day-3.bin", directory / "day-4.bin", directory / "day-0.bin"]))
    with pytest.raises(OSError, match="resolved to no files"):
        read_archives(str(directory / "night-*.bin"))


def test_no_messages_at_all(client, tmp_path):
    empty = tmp_path / "empty.bin"
    empty.write_bytes(b"")
    got = compute(client, read_archives([empty, empty]))
    assert_same(got, archive_meta())


# --- faults --------------------------------------------------------------------------------------


def _faulty_files(tmp_path):
    """(good file, file cut inside a message, file with a bad length prefix) and, for each faulty
    one, how many messages come before its fault."""
    rng = random.Random(7)
    messages = random_messages(rng, 60)
    good = tmp_path / "good.bin"
    good.write_bytes(b"".join(messages))
    cut = tmp_path / "cut.bin"
    whole = b"".join(messages[:40])
    cut.write_bytes(whole + messages[40][: len(messages[40]) // 2])
    bad_prefix = dict((name, data) for name, data, _ in malformed_messages())["prefix-too-long"]
    corrupt = tmp_path / "corrupt.bin"
    corrupt.write_bytes(b"".join(messages[:25]) + bad_prefix + b"".join(messages[25:]))
    return good, (cut, 40, len(whole)), (corrupt, 25, len(b"".join(messages[:25])))


def test_fault_raises_naming_file_and_offset(client, tmp_path):
    good, *faulty = _faulty_files(tmp_path)
    for path, before, start in faulty:
        with pytest.raises(msgframe.DecodeError) as raised:
            read_archives([good, path], blocksize=6000)
        error = raised.value
        assert str(path) in str(error)
        assert error.index == before
        # the offset counts from the file's start and names the field at fault, as unpack_from does
        with pytest.raises(msgframe.DecodeError) as direct:
            msgframe.unpack_from(path.read_bytes(), start)
        assert (error.offset, error.field, error.member, error.code) == (
            direct.value.offset, direct.value.field, direct.value.member, direct.value.code)
        assert str(error.offset) in str(error)


def test_fault_stops_only_its_file(client, tmp_path):
    good, (cut, cut_before, cut_start), (corrupt, bad_before, bad_start) = _faulty_files(tmp_path)
    for blocksize in (6000, "1MiB"):
        frame = read_archives([cut, good, corrupt], blocksize=blocksize, errors="stop")
        got = compute(client, frame)
        # the rows before each fault, then nothing more of that file; the good file whole
        kept = {cut: cut_start, corrupt: bad_start}
        for path, stop in kept.items():
            trimmed = tmp_path / f"{path.stem}-trimmed.bin"
            trimmed.write_bytes(path.read_bytes()[:stop])
        expected = expected_frame([tmp_path / "cut-trimmed.bin", good,
                                   tmp_path / "corrupt-trimmed.bin"])
        expected["source"] = expected["source"].str.replace("-trimmed", "")
        assert_same(got, expected)
        faults = frame.faults[~frame.faults["kept"]].reset_index(drop=True)
        assert list(faults["source"]) == [str(cut), str(corrupt)]
        assert list(faults["offset"]) == [cut_start, bad_start]
        assert list(faults["message"]) == [cut_before, bad_before]
        assert all(isinstance(e, msgframe.DecodeError) for e in faults["error"])
        assert str(cut) in str(faults["error"][0])


def test_faults_stay_with_projections_and_filters(client, tmp_path):
    good, (cut, _, _), (corrupt, _, _) = _faulty_files(tmp_path)
    frame = read_archives([cut, good, corrupt], errors="stop", texts="category")
    table = frame.attrs["faults"]
    assert table is frame.faults
    assert list(table[~table["kept"]]["source"]) == [str(cut), str(corrupt)]
    for derived in (frame[["MsgType", "Fld08"]], frame[frame.MsgType == "0100"],
                    frame.assign(twice=frame.Fld08 * 2), frame.rename(columns={"Fld08": "x"}),
                    frame.set_index("Fld08")):
        assert derived.attrs["faults"] is table
    assert read_archives([good]).attrs["faults"]["kept"].all()


def test_file_changed_after_indexing(client, tmp_path):
    rng = random.Random(11)
    messages = random_messages(rng, 200)
    path = tmp_path / "changing.bin"
    cases = [  # what the file becomes between planning and reading, what that raises
        (b"".join(messages[:150]), OSError, "changed since it was indexed"),
        (b"".join(reversed(messages)), (msgframe.DecodeError, OSError), "indexed"),
    ]
    for changed, raised, text in cases:
        path.write_bytes(b"".join(messages))
        frame = read_archives([path], blocksize=6000)
        path.write_bytes(changed)
        with pytest.raises(raised, match=text) as error:
            compute(client, frame)
        assert str(path) in str(error.value)


def test_what_is_no_regular_file_is_refused(tmp_path):
    """A FIFO, a pipe and a device cannot be indexed and then read again: each is refused, naming
    it (a FIFO of 100 messages gave no rows and no fault, /dev/zero no rows)."""
    fifo = tmp_path / "messages.fifo"
    os.mkfifo(fifo)
    read, write = os.pipe()
    try:
        for path in (str(fifo), f"/proc/{os.getpid()}/fd/{read}", "/dev/zero"):
            with pytest.raises(OSError, match=f"read_archives: {path} is not a regular file"):
                read_archives([path])
    finally:
        os.close(read)
        os.close(write)


def test_bad_arguments(archives):
    with pytest.raises(ValueError, match="no column 'Fld54'"):
        read_archives(archives, columns=["Fld54"])
    with pytest.raises(ValueError, match="errors must be"):
        read_archives(archives, errors="ignore")
    for small in (0, 100, "5915B"):
        with pytest.raises(ValueError, match="blocksize must be at least 5916 bytes, the largest "
                           "message, not"):
            read_archives(archives, blocksize=small)
    with pytest.raises(ValueError, match='texts must be "str", "bytes" or "category"'):
        read_archives(archives, texts="categories")
    with pytest.raises(FileNotFoundError):
        read_archives([archives[0].parent / "missing.bin"])


# --- the index -----------------------------------------------------------------------------------


@pytest.mark.parametrize("seed", range(4))
def test_index_against_unpack_from(seed):
    rng = random.Random(seed)
    data = random_archive(rng, rng.randint(0, 400))
    offsets, offset = [], 0
    while offset < len(data):
        offsets.append(offset)
        _, offset = msgframe.unpack_from(data, offset)
    for every in (1, 2, 7, 1000):
        got = msgframe.index(data, every=every)
        assert got.dtype == np.int64
        assert got.tolist() == offsets[::every]


# --- units, texts per column, frames ---------------------------------------------------------


def test_sums_of_units_are_exact_on_the_cluster(client, tmp_path):
    """amounts="units": the group sums of an amount are the exact sums of its hundredths, the
    same in one process and on the workers, whatever the partitions."""
    rng = random.Random(31)
    types = [d for d in msgframe.catalog() if (d.type, d.group) in
             {("2101", "05"), ("2111", "05"), ("0101", "05")} and 8 in d.fields] or [
        d for d in msgframe.catalog() if 8 in d.fields][:3]
    cents, paths = {}, []
    for n in range(3):
        messages = []
        for _ in range(4000):
            definition = rng.choice(types)
            amount = rng.randint(-10 ** 10, 10 ** 11)
            cents[definition.type] = cents.get(definition.type, 0) + amount
            messages.append(msgframe.pack({"MsgType": definition.type,
                                           "GroupCode": definition.group, "Fld08": amount},
                                          amounts="units"))
        path = tmp_path / f"units-{n}.bin"
        path.write_bytes(b"".join(messages))
        paths.append(path)
    for blocksize in (6000, "1MiB"):
        frame = read_archives(paths, blocksize=blocksize, columns=["MsgType", "Fld08"],
                              amounts="units")
        assert frame.dtypes["Fld08"] == "Int64"
        sums = compute(client, frame.groupby("MsgType").Fld08.sum())
        assert {k: int(v) for k, v in sums.items()} == cents
    local = pd.concat(msgframe.unpack_frame(p.read_bytes(), ["MsgType", "Fld08"],
                                            amounts="units") for p in paths)
    assert {k: int(v) for k, v in local.groupby("MsgType").Fld08.sum().items()} == cents


def test_texts_per_member_strip_and_frames(client, archives, tmp_path):
    texts = {"MsgType": "category", "Fld10": "bytes", "source": "category"}
    frame = read_archives(archives, blocksize="20 kB", texts=texts, strip=True)
    got = compute(client, frame)
    assert got["MsgType"].dtype == "category" and got["source"].dtype == "category"
    assert got["Fld11"].dtype == object
    members = {name: form for name, form in texts.items() if name != "source"}
    assert_same(objects(got), unpack_frames(archives, texts=members, strip=True))
    # the same messages behind len4 headers, indexed by where each frame starts
    framed = []
    for path in archives:
        data = path.read_bytes()
        frames = b"".join(len(m).to_bytes(4, "big") + m for m in _split(data))
        target = tmp_path / path.name
        target.write_bytes(frames)
        framed.append(target)
    frame = read_archives(framed, blocksize=6000, frame="len4", columns=["MsgType", "Fld08"])
    got = compute(client, frame)
    expected = unpack_frames(framed, ["MsgType", "Fld08"], frame="len4")
    assert_same(got, expected)
    assert len(got) == len(unpack_frames(archives, ["MsgType"]))


def _split(data: bytes) -> list[bytes]:
    offsets = list(msgframe.index(data)) + [len(data)]
    return [data[a:b] for a, b in zip(offsets[:-1], offsets[1:])]


def test_a_directory_a_pattern_matches(client, archives, tmp_path):
    directory = archives[0].parent
    (directory / "day-9.bin").mkdir(exist_ok=True)
    try:
        with pytest.raises(IsADirectoryError, match="a pattern matched a directory") as caught:
            read_archives(str(directory / "day-*.bin"))
        assert caught.value.filename == str(directory / "day-9.bin")
        frame = read_archives(str(directory / "day-*.bin"), errors="stop")
        assert_same(compute(client, frame), expected_frame(sorted(archives)))
        row = frame.faults.iloc[-1]
        assert (row["source"], row["kind"], row["kept"]) == (str(directory / "day-9.bin"),
                                                             "not_a_file", False)
        with pytest.raises(IsADirectoryError):
            read_archives([directory / "day-9.bin"], errors="stop")
    finally:
        (directory / "day-9.bin").rmdir()


def test_progress_bars_follow_the_tasks(archives):
    from dask.diagnostics import ProgressBar

    out = io.StringIO()
    with dask.config.set(scheduler="threads"), ProgressBar(out=out, minimum=0, dt=0.001):
        read_archives(archives, blocksize=6000, columns=["MsgType"]).count().compute()
    assert "100% Completed" in out.getvalue()


def _reset_peak():
    """In a worker: resets the process's peak resident memory, returns what it holds now."""
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")
    return _status("VmRSS")


def _status(key):
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith(key))


def test_a_file_larger_than_a_worker(tmp_path):
    """A 1 GiB archive under a worker of 600 MiB: the index pass reads it in pieces, the worker's
    peak during it at most 64 MiB above what it held before; then the worker sums an amount of
    it, never restarted."""
    rng = random.Random(8)
    path = tmp_path / "large.bin"
    count = write_archive(path, 1 << 30, rng, clean_messages(rng, 2000))
    with LocalCluster(n_workers=1, threads_per_worker=1, processes=True, host="127.0.0.1",
                      memory_limit="600MiB", dashboard_address=None,
                      worker_dashboard_address=None) as cluster, \
            Client(cluster, timeout=TIMEOUT) as client:
        client.wait_for_workers(1, timeout=TIMEOUT)
        (worker,) = client.scheduler_info()["workers"]
        pid = client.run(os.getpid)[worker]
        before = client.run(_reset_peak)[worker]
        frame = read_archives(path, columns=["MsgType", "Fld08"], amounts="units")
        peak = client.run(_status, "VmHWM")[worker]
        assert peak - before <= 64 << 20, (before >> 20, peak >> 20)
        assert compute(client, frame.MsgType.count()) == count
        assert client.run(os.getpid)[worker] == pid  # the same worker process throughout
