"""Benchmark of msgframe.dask.read_archives on a LocalCluster of single-threaded worker processes.

    python bench_dask.py DIRECTORY [--kind traffic|random] [--size BYTES] [--files N]
                         [--workers 1,2,4] [--repeat N]
    python bench_dask.py DIRECTORY --smoke       # a few MB and small clusters: the script works

Writes --size bytes (default 1 GiB) of archive into DIRECTORY/KIND, as --files files of messages
drawn from a pool of records of every catalogue definition (kept when they are already there):
"traffic" records whose texts and raw fields repeat as real traffic's do (each member draws from
300 values of its own), "random" records whose texts are drawn afresh (50,000 of them). Then it
reports, the files in the page cache:
- the index pass (msgframe.index, and read_archives' own, which also finds the quiet readings,
  one core) in GB/s, unpack_frame(texts="category") on whole files
  and unpack_array in batches of 2048 messages on one core, in messages/s;
- with 1, 2 and 4 workers: read_archives' planning (the index pass on the workers), then
  messages/s for decoding every column (texts="str" and "category") and the group-by's two (the
  length of each partition), for read_archives(...).count() over every column (texts="str" and
  "category") and for a group-by sum of an amount by message type (two columns), best of
  --repeat runs;
- a partition task's peak memory, run a second time in a process of its own (its peak resident
  memory beyond what the process held before), beside its bytes and its frame's own size.
"""

from __future__ import annotations

import argparse
import os
import random
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
# The installed package, not its sources beside this script (they lack the built extension).
sys.path[:] = [p for p in sys.path if Path(p or ".").resolve() != HERE]
sys.path.insert(0, str(HERE / "tests"))

import msgframe  # noqa: E402
from msgframe import dask as mdask  # noqa: E402

from archives import random_messages, traffic_messages, write_archive  # noqa: E402

GROUP_SUM = ("MsgType", "Fld08")  # an amount in hundredths, by message type
RECORD_BATCH = 2048  # messages unpack_array decodes at a time, as the reader once did
DEFAULT_RULES = mdask._Rules("none", False, "float", "raise", False)  # read_archives' defaults


def archive_files(directory: Path, kind: str, size: int, files: int,
                  pool_size: int) -> list[Path]:
    directory.mkdir(parents=True, exist_ok=True)
    paths = [directory / f"archive-{n:02d}.bin" for n in range(files)]
    each = -(-size // files)
    if all(p.exists() and p.stat().st_size >= each for p in paths):
        return paths
    rng = random.Random(2026)
    started = time.perf_counter()
    pool = (traffic_messages if kind == "traffic" else random_messages)(rng, pool_size)
    for path in paths:
        write_archive(path, each, rng, pool)
    print(f"wrote {sum(p.stat().st_size for p in paths) / 2**30:.2f} GiB in {len(paths)} files "
          f"from {pool_size} random records in {time.perf_counter() - started:.0f} s", flush=True)
    return paths


def dense_archive(size: int) -> bytes:
    """About size bytes of field-dense messages: the definitions that carry the most fields (12
    or more), every member filled, the length-prefixed texts one character long, so that the
    index walks as many fields per byte as these messages hold."""
    layout = msgframe._core.layout()
    messages = []
    for definition in msgframe.catalog():
        if len(definition.fields) < 12:
            continue
        record = {"MsgType": definition.type, "GroupCode": definition.group}
        for field in definition.fields[1:]:
            member, _offset, slot, class_name, width = layout[field]
            if class_name == "integer":
                record[member] = 7
            elif class_name.startswith("amount"):
                record[member] = 1.0
            elif class_name == "raw":
                record[member] = bytes(width)
            elif class_name == "fixed text":
                record[member] = "A" * (slot - 1)
            else:
                record[member] = "x"
        messages.append(msgframe.pack(record, check="none"))
    block = b"".join(messages)
    return block * max(1, size // len(block))


def best(repeat: int, run):
    times, result = [], None
    for _ in range(repeat):
        started = time.perf_counter()
        result = run()
        times.append(time.perf_counter() - started)
    return min(times), result


def one_core(paths: list[Path], repeat: int) -> dict:
    """The index pass and unpack_array (in batches, as the reader decodes) on this process's one
    thread, and how many fields the messages announce."""
    import numpy as np

    datas = [p.read_bytes() for p in paths]
    total = sum(len(d) for d in datas)
    index_time, offsets = best(repeat, lambda: [msgframe.index(d) for d in datas])
    messages = sum(len(o) for o in offsets)
    # the reader's index pass: the file read 8 MiB at a time, its quiet readings found
    plan_time, _ = best(repeat, lambda: [mdask._index_file(str(p), 4096, DEFAULT_RULES)
                                         for p in paths])
    fields = 0
    for data, starts in zip(datas, offsets):
        bitmaps = np.frombuffer(data, np.uint8)[starts[:, None] + np.arange(4, 12)]
        fields += int(np.unpackbits(bitmaps, axis=1).sum())

    def decode_all():
        for data, starts in zip(datas, offsets):
            view = memoryview(data)
            edges = list(starts[::RECORD_BATCH]) + [len(data)]
            for lo, hi in zip(edges[:-1], edges[1:]):
                msgframe.unpack_array(view[lo:hi])

    decode_time, _ = best(repeat, decode_all)
    frame_time, _ = best(repeat, lambda: [msgframe.unpack_frame(d, texts="category")
                                          for d in datas])
    dense = dense_archive(min(total, 256 << 20))
    dense_time, dense_offsets = best(repeat, lambda: msgframe.index(dense))
    dense_starts = dense_offsets[:: max(1, len(dense_offsets) // 100000)]
    dense_bits = np.frombuffer(dense, np.uint8)[dense_starts[:, None] + np.arange(4, 12)]
    dense_fields = np.unpackbits(dense_bits, axis=1).sum() / len(dense_starts)
    return {"bytes": total, "messages": messages, "fields": fields, "index": total / index_time,
            "index pass": total / plan_time,
            "index ns per field": index_time / fields * 1e9, "decode": messages / decode_time,
            "frame": messages / frame_time,
            "dense index": len(dense) / dense_time,
            "dense bytes": len(dense) / len(dense_offsets), "dense fields": dense_fields}


PEAK_OF_TASK = """
import json, sys
from msgframe import dask as mdask
part, names, texts = json.loads(sys.argv[1])
rules = mdask._Rules("none", False, "float", "raise", False)
mdask._ReadPartition(tuple(names), texts, rules)(tuple(part))  # pandas' start-up, first
def peak():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmHWM"))
with open("/proc/self/clear_refs", "w") as clear:
    clear.write("5")  # the peak from now on
before = peak()
frame = mdask._ReadPartition(tuple(names), texts, rules)(tuple(part))
print(json.dumps({"peak": peak() - before, "frame": int(frame.memory_usage(deep=True).sum()),
                  "bytes": part[2] - part[1], "rows": len(frame)}))
"""


def peak_of_task(part, names, texts) -> dict:
    """Runs one partition task twice in a process of its own: the second run's peak resident
    memory beyond what the process held before it, the frame's own size, the bytes it reads."""
    import json
    import subprocess

    out = subprocess.run([sys.executable, "-c", PEAK_OF_TASK, json.dumps([part, names, texts])],
                         check=True, capture_output=True, text=True, cwd=tempfile.gettempdir())
    return json.loads(out.stdout)


def settled(client) -> None:
    """Waits until the scheduler has forgotten every task, so that a repeated run recomputes."""
    while client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)):
        time.sleep(0.02)


def on_cluster(paths, workers: int, repeat: int, blocksize: str) -> dict:
    from distributed import Client, LocalCluster

    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, memory_limit=0) as cluster, Client(cluster) as client:
        client.wait_for_workers(workers)
        plan_time, frame = best(repeat, lambda: mdask.read_archives(paths, blocksize=blocksize))

        def run(make):
            settled(client)
            return make().compute()

        category = mdask.read_archives(paths, blocksize=blocksize, texts="category")
        decode_time, lengths = best(repeat, lambda: run(lambda: frame.map_partitions(len)))
        coded_time, _ = best(repeat, lambda: run(lambda: category.map_partitions(len)))
        pair_time, _ = best(repeat,
                            lambda: run(lambda: frame[list(GROUP_SUM)].map_partitions(len)))
        count_time, counts = best(repeat, lambda: run(frame.count))
        coded_count_time, coded = best(repeat, lambda: run(category.count))
        sum_time, _ = best(repeat, lambda: run(lambda: frame.groupby("MsgType").Fld08.sum()))
        messages = int(counts["source"])
        assert messages == int(lengths.sum()) and coded.equals(counts)
        result = {"workers": workers, "partitions": frame.npartitions, "messages": messages,
                  "plan": plan_time, "decode": messages / decode_time,
                  "decode category": messages / coded_time, "pair": messages / pair_time,
                  "count": messages / count_time, "count category": messages / coded_count_time,
                  "sum": messages / sum_time, "count/sum": coded_count_time / sum_time}
        if workers == 1:  # a task's memory as a worker runs it, on the largest partition
            parts = sorted(_plan_parts(paths, blocksize), key=lambda p: p[2] - p[1])
            for label, names, texts in (("all, str", mdask.COLUMNS, "str"),
                                        ("all, category", mdask.COLUMNS, "category"),
                                        ("MsgType and Fld08", GROUP_SUM, "str")):
                result["memory " + label] = peak_of_task(
                    [*parts[-1][:3], list(parts[-1][3]), parts[-1][4]],
                    list(mdask._output_columns(names)), texts)
        return result


def _plan_parts(paths, blocksize):
    size = mdask.parse_bytes(blocksize)
    every = mdask._plan_every(size)
    return [part for p in paths
            for part in mdask._partitions(mdask._index_file(str(p), every, DEFAULT_RULES), every,
                                          size)]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("directory", type=Path)
    parser.add_argument("--kind", choices=("traffic", "random"), default="traffic")
    parser.add_argument("--size", type=mdask.parse_bytes, default=2**30)
    parser.add_argument("--files", type=int, default=8)
    parser.add_argument("--pool", type=int, help="distinct records (traffic 20000, random 50000)")
    parser.add_argument("--workers", default="1,2,4")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--blocksize", default="64MiB")
    parser.add_argument("--smoke", action="store_true", help="4 MB, 1 and 2 workers, once")
    args = parser.parse_args()
    if args.pool is None:
        args.pool = 20000 if args.kind == "traffic" else 50000
    if args.smoke:
        args.size, args.files, args.pool, args.workers, args.repeat = 4 << 20, 2, 500, "1,2", 1
        args.blocksize = "512KiB"

    paths = archive_files(args.directory.resolve() / args.kind, args.kind, args.size, args.files,
                          args.pool)
    local = one_core(paths, args.repeat)
    total, messages, rate = local["bytes"], local["messages"], local["decode"]
    print(f"{args.kind}: {total / 2**30:.2f} GiB in {len(paths)} files, {messages} messages "
          f"({total / messages:.0f} bytes and {local['fields'] / messages:.1f} announced fields "
          f"on average), {os.cpu_count()} cores; blocksize {args.blocksize}")
    print(f"index, one core:        {local['index'] / 1e9:.2f} GB/s "
          f"({local['index ns per field']:.2f} ns per announced field)")
    print(f"read_archives' index pass (quiet readings too, 8 MiB pieces), one core: "
          f"{local['index pass'] / 1e9:.2f} GB/s")
    print(f"index, one core, field-dense messages ({local['dense bytes']:.0f} bytes and "
          f"{local['dense fields']:.1f} announced fields on average): "
          f"{local['dense index'] / 1e9:.2f} GB/s")
    print(f"unpack_frame(texts=\"category\"), one core: {local['frame'] / 1e6:.2f} M messages/s")
    print(f"unpack_array, one core: {rate / 1e6:.2f} M messages/s")
    print()
    print("M messages/s, and in brackets how many times unpack_frame(texts=\"category\")'s rate "
          "on as many cores is faster:")
    print()
    print("| workers | partitions | planning s | decoding, all columns | all columns, category | "
          "MsgType and Fld08 | count() | count(), category | group-by sum | "
          "count(), category / group-by |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    rows = []
    for workers in [int(w) for w in args.workers.split(",")]:
        r = on_cluster(paths, workers, args.repeat, args.blocksize)
        rows.append(r)
        cells = [f"{r[k] / 1e6:.3f} ({local['frame'] * workers / r[k]:.1f}x)"
                 for k in ("decode", "decode category", "pair", "count", "count category", "sum")]
        print(f"| {workers} | {r['partitions']} | {r['plan']:.2f} | " + " | ".join(cells) +
              f" | {r['count/sum']:.2f}x |", flush=True)
    first = rows[0]
    print()
    for r in rows[1:]:
        print(f"{r['workers']} workers against {first['workers']}: decoding "
              f"{r['decode'] / first['decode']:.2f}x and {r['pair'] / first['pair']:.2f}x, "
              f"count() {r['count'] / first['count']:.2f}x, "
              f"group-by sum {r['sum'] / first['sum']:.2f}x")
    for key in [k for k in first if k.startswith("memory ")]:
        m = first[key]
        print(f"task peak ({key[7:]}): {m['peak'] / 2**20:.0f} MiB reading "
              f"{m['bytes'] / 2**20:.0f} MiB into {m['rows']} rows whose frame's own size is "
              f"{m['frame'] / 2**20:.0f} MiB: peak = frame {m['peak'] - m['frame']:+,} bytes")


if __name__ == "__main__":
    main()
