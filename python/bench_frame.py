#!/usr/bin/env python3
"""unpack_frame against pandas.DataFrame(list(msgframe.iter_unpack(data))) on the same buffer, and
the peak memory of unpack_frame on a large buffer, each in a process of its own.

Usage: python bench_frame.py [--messages N] [--memory BYTES] [--repeat N] [--smoke]
       python bench_frame.py --scale [--repeat N]

The buffers are "traffic": messages of every catalogue definition whose texts and raw fields
repeat as real traffic's do (each member draws from 300 values of its own), integers and amounts
any; and "random": the Dask benchmark's messages, every text drawn afresh (a pool of 50,000
random records), where nearly every text is new. Times are µs per message, best of --repeat,
the runs of the ways interleaved. Memory: the process's peak resident memory during the call
beyond what it held before it (the buffer among it), beside the frame's own size
(memory_usage(deep=True)); pandas counts an object column's objects once per row, so that for
texts="str" the frame's size counts a shared text as many times as rows hold it.

--scale writes archives of 256 MiB and 1 GiB whose texts are nearly all distinct (random letters
of random lengths in every text member) and times unpack_frame(texts="category") and "str" on
each, best of --repeat, interleaved, and pandas.DataFrame(list(iter_unpack)) on the smaller one:
the time a message on both sizes shows whether the time grows with the data alone.
"""

from __future__ import annotations

import argparse
import os
import platform
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
# The installed package, not its sources beside this script.
sys.path[:] = [p for p in sys.path if Path(p or ".").resolve() != HERE]
sys.path.insert(0, str(HERE / "tests"))

import msgframe  # noqa: E402

from archives import (random_messages, traffic_messages, write_archive,  # noqa: E402
                      write_distinct_archive)

TEXTS = ("category", "str", "bytes")


def pool(kind: str, rng: random.Random, size: int) -> list[bytes]:
    return traffic_messages(rng, size) if kind == "traffic" else random_messages(rng, size)


def buffer_of(kind: str, messages: int, pool_size: int) -> bytes:
    rng = random.Random(2026)
    return b"".join(rng.choices(pool(kind, rng, pool_size), k=messages))


def timings(data: bytes, repeat: int) -> dict:
    import pandas

    ways = {"DataFrame(list(iter_unpack))":
            lambda: pandas.DataFrame(list(msgframe.iter_unpack(data))),
            "unpack_array": lambda: msgframe.unpack_array(data, limit=1 << 40)}
    for texts in TEXTS:
        ways[f'unpack_frame(texts="{texts}")'] = (
            lambda texts=texts: msgframe.unpack_frame(data, texts=texts))
    best = {name: float("inf") for name in ways}
    for _ in range(repeat):
        for name, run in ways.items():
            started = time.perf_counter()
            run()
            best[name] = min(best[name], time.perf_counter() - started)
    return best


MEMORY = """
import sys
import msgframe
data = open(sys.argv[1], "rb").read()
msgframe.unpack_frame(data[:msgframe.index(data, every=1000)[1]], texts=sys.argv[2])
def peak():
    with open("/proc/self/status") as status:
        return next(int(l.split()[1]) * 1024 for l in status if l.startswith("VmHWM"))
with open("/proc/self/clear_refs", "w") as clear:
    clear.write("5")
before = peak()
frame = msgframe.unpack_frame(data, texts=sys.argv[2])
print(peak() - before, int(frame.memory_usage(deep=True).sum()), len(frame))
"""


def memory(path: Path, texts: str) -> tuple[int, int, int]:
    out = subprocess.run([sys.executable, "-c", MEMORY, str(path), texts], check=True,
                         capture_output=True, text=True, cwd=path.parent).stdout
    peak, frame, rows = map(int, out.split())
    return peak, frame, rows


SCALE = """
import sys, time
import msgframe
data = open(sys.argv[1], "rb").read()
messages = len(msgframe.index(data))
msgframe.unpack_frame(data[:msgframe.index(data, every=1000)[1]])  # pandas' start-up, first
ways = sys.argv[3].split(",")
best = {way: float("inf") for way in ways}
for _ in range(int(sys.argv[2])):
    for way in ways:
        started = time.perf_counter()
        if way == "iter_unpack":
            import pandas
            frame = pandas.DataFrame(list(msgframe.iter_unpack(data)))
        else:
            frame = msgframe.unpack_frame(data, texts=way)
        best[way] = min(best[way], time.perf_counter() - started)
        del frame
print(messages, *(best[way] for way in ways))
"""


def scale(repeat: int, smoke: bool) -> None:
    sizes = (4 << 20, 16 << 20) if smoke else (256 << 20, 1 << 30)
    print("unpack_frame on archives of nearly all distinct texts, µs per message, best of "
          f"{repeat}, each size in a process of its own:")
    print()
    print("| archive | messages | bytes/msg | DataFrame(list(iter_unpack)) | texts=\"str\" | "
          "texts=\"category\" | category / str |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    with tempfile.TemporaryDirectory() as directory:
        for size in sizes:
            path = Path(directory) / "distinct.bin"
            write_distinct_archive(path, size, 2026)
            ways = ["str", "category"] + (["iter_unpack"] if size == sizes[0] else [])
            out = subprocess.run([sys.executable, "-c", SCALE, str(path), str(repeat),
                                  ",".join(ways)], check=True, capture_output=True, text=True,
                                 cwd=directory).stdout.split()
            count, times = int(out[0]), dict(zip(ways, map(float, out[1:])))
            per = {way: t / count * 1e6 for way, t in times.items()}
            reference = f"{per['iter_unpack']:.2f}" if "iter_unpack" in per else "—"
            print(f"| {path.stat().st_size / 2**20:.0f} MiB | {count} | "
                  f"{path.stat().st_size / count:.0f} | {reference} | {per['str']:.3f} | "
                  f"{per['category']:.3f} | {per['category'] / per['str']:.2f} |", flush=True)
            path.unlink()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--messages", type=int, default=200_000)
    parser.add_argument("--memory", type=int, default=2**30, help="bytes of the memory run")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--smoke", action="store_true", help="small buffers, once")
    parser.add_argument("--scale", action="store_true",
                        help="256 MiB and 1 GiB of distinct texts instead")
    args = parser.parse_args()
    if args.scale:
        scale(1 if args.smoke else args.repeat, args.smoke)
        return
    if args.smoke:
        args.messages, args.memory, args.repeat = 2000, 2 << 20, 1
    print(f"msgframe {msgframe.__version__}, Python {platform.python_version()}, "
          f"{os.cpu_count()} cores, {platform.processor() or platform.machine()}")
    print()
    print(f"µs per message on {args.messages} messages, best of {args.repeat}:")
    print()
    rows = {}
    for kind in ("traffic", "random"):
        data = buffer_of(kind, args.messages, 20_000 if kind == "traffic" else 50_000)
        rows[kind] = (len(data) / args.messages, timings(data, args.repeat))
    names = list(rows["traffic"][1])
    print("| buffer | bytes/msg | " + " | ".join(names) + " |")
    print("|---|---:|" + "---:|" * len(names))
    for kind, (size, best) in rows.items():
        base = best[names[0]]
        cells = [f"{best[names[0]] / args.messages * 1e6:.2f}"] + [
            f"{best[n] / args.messages * 1e6:.3f} ({base / best[n]:.1f}×)" for n in names[1:]]
        print(f"| {kind} | {size:.0f} | " + " | ".join(cells) + " |")
    print()
    print(f"peak memory of unpack_frame on {args.memory / 2**30:.2f} GiB, each in a process of "
          "its own (MiB):")
    print()
    print("| buffer | texts | rows | frame (deep) | peak beyond the process's | peak − frame |")
    print("|---|---|---:|---:|---:|---:|")
    with tempfile.TemporaryDirectory() as directory:
        for kind in ("traffic", "random"):
            path = Path(directory) / f"{kind}.bin"
            rng = random.Random(7)
            write_archive(path, args.memory, rng, pool(kind, rng, 20_000))
            for texts in TEXTS:
                peak, frame, count = memory(path, texts)
                print(f"| {kind} | {texts} | {count} | {frame / 2**20:.0f} | {peak / 2**20:.0f} | "
                      f"{(peak - frame) / 2**20:+.0f} |", flush=True)
            path.unlink()


if __name__ == "__main__":
    main()
