#!/usr/bin/env python3
"""Microseconds per message for the msgframe package on the library's benchmark workloads, beside
json.loads/json.dumps of the same records as JSON text, in one run; and unpack_array on 1 and 4
threads, each thread decoding its own buffer.

Usage: python bench.py [--smoke]   (--smoke: a few iterations only, to check that it runs)

The workloads are those of bench/workloads.h: w1 a 2100/01 record with nothing but its pair, w2
and w3 every member filled (0100/01, 2101/05), w4 the largest message (9100/99, five full
texts), w5 one filled record per catalogue definition. A record here is what unpack returns: the
members the message announces; its JSON text is the tool's JSON form (raw fields as hex).
"""

import argparse
import json
import os
import platform
import sys
import threading
import time
from pathlib import Path

# The installed package, not its sources beside this script.
sys.path = [p for p in sys.path if Path(p or ".").resolve() != Path(__file__).resolve().parent]
import msgframe  # noqa: E402

WORDS = "PAYMENT FOR INVOICE 2026-0042 REF ACME TRADING LTD ACCOUNT 00123456789 DUE ON RECEIPT "


def prose(length):
    return (WORDS * (length // len(WORDS) + 1))[:length]


def filled(msg_type, group):
    """Every slot at a plausible value, as bench/workloads.h fills it; pack sends only the
    members the definition carries."""
    return {
        "MsgType": msg_type, "GroupCode": group, "Fld02": "AB",
        "Fld03": "REFERENCE 2026-12-22 0001", "Fld04": 1234567.0, "Fld05": 123456,
        "Fld06": "ABC12345678901", "Fld07": 42, "Fld08": 1234.56, "Fld09": 12,
        "Fld10": "BRANCH OFFICE NORTH", "Fld11": "ACC000123456", "Fld12": 99.99,
        "Fld13": "TERMINAL 0042", "Fld14": 3, "Fld15": "JOHN SMITH", "Fld16": "ZX81AB",
        "Fld17": "4556737586899855",
        "Fld18": "1 MAIN STREET, SPRINGFIELD, ILLINOIS 62701, UNITED STATES", "Fld19": "62701",
        "Fld20": "20261222", "Fld22": bytes(range(1, 9)), "Fld25": 1500.75,
        "Fld27": "ACME CORPORATION LIMITED", "Fld29": "EUR", "Fld31": 1, "Fld33": 2, "Fld35": 3,
        "Fld38": prose(150), "Fld39": "CUSTOMER SERVICE DESK", "Fld40": "LONDON", "Fld43": 4,
        "Fld45": "ORDER 77-1234", "Fld48": 250000.01, "Fld50": prose(200), "Fld51": prose(60),
        "Fld52": prose(120), "Fld53": prose(90),
    }


def largest():
    record = {"MsgType": "9100", "GroupCode": "99"}
    for member in ("Fld38", "Fld50", "Fld51", "Fld52", "Fld53"):
        record[member] = "T" * 999
    return record


def workloads():
    every = [filled(d.type, d.group) for d in msgframe.catalog()]
    return [
        ("w1", [{"MsgType": "2100", "GroupCode": "01"}]),
        ("w2", [filled("0100", "01")]),
        ("w3", [filled("2101", "05")]),
        ("w4", [largest()]),
        ("w5", every),
    ]


RAW_MEMBERS = {row[0] for row in msgframe._core.layout() if row[3] == "raw"}


def json_form(record):
    """The tool's JSON form of a record: raw fields as hex, texts that are bytes as {"hex": ...}."""
    form = {}
    for member, value in record.items():
        if isinstance(value, bytes):
            value = value.hex() if member in RAW_MEMBERS else {"hex": value.hex()}
        form[member] = value
    return form


def per_item(run, items, repeats, minimum_seconds):
    """The best time of repeats runs of run() over items, in µs per item; each run loops until
    minimum_seconds have passed."""
    best = float("inf")
    for _ in range(repeats):
        loops, start = 0, time.perf_counter()
        while True:
            run()
            loops += 1
            elapsed = time.perf_counter() - start
            if elapsed >= minimum_seconds:
                break
        best = min(best, elapsed / loops / items * 1e6)
    return best


def side_by_side(runs, items, repeats, minimum_seconds):
    """The best time of each of runs (a dict of name to function) in µs per item, the runs taking
    turns: each of repeats rounds times every run once, looping until minimum_seconds have
    passed, so that a busy moment of the machine falls on all of them alike."""
    best = dict.fromkeys(runs, float("inf"))
    for _ in range(repeats):
        for name, run in runs.items():
            best[name] = min(best[name], per_item(run, items, 1, minimum_seconds))
    return best


def settle_allocator():
    """Frees one 30 MiB block, as a process that has read a large buffer has done: glibc's
    allocator then keeps up to 60 MiB of what it is given back (its thresholds follow the largest
    block freed, up to 32 MiB) instead of returning it to the kernel at once. Without it, a timed
    run that frees a few MiB of texts over 512 bytes (w4's) gives their pages back, and the next
    run takes a page fault for every 4 KiB of them again, msgframe and json alike."""
    bytes(30 << 20)


def repeated(messages, count):
    """count messages, cycling through messages, back to back."""
    chunk = b"".join(messages)
    return chunk * max(1, count // len(messages)), max(1, count // len(messages)) * len(messages)


def zeroing(count, repeats, seconds):
    """µs per record for writing zeros over count records of memory, reused from call to call as
    the allocator reuses it for arrays below 32 MiB: the least unpack_array's output costs."""
    import numpy

    memory = numpy.empty(count * msgframe.RECORD_DTYPE.itemsize, numpy.uint8)
    return per_item(lambda: memory.fill(0), count, repeats, seconds)


def threads_speedup(buffer, calls, threads, repeats):
    """µs per message for unpack_array: one thread decoding every thread's buffer calls times,
    then threads threads each decoding its own buffer calls times at once."""
    buffers = [bytes(buffer) for _ in range(threads)]
    count = len(msgframe.index(buffer))

    def work(data):
        for _ in range(calls):
            msgframe.unpack_array(data)

    def one_thread():
        start = time.perf_counter()
        for data in buffers:
            work(data)
        return time.perf_counter() - start

    def many_threads():
        barrier = threading.Barrier(threads + 1)

        def run(data):
            barrier.wait()
            work(data)

        workers = [threading.Thread(target=run, args=(d,)) for d in buffers]
        for worker in workers:
            worker.start()
        barrier.wait()
        start = time.perf_counter()
        for worker in workers:
            worker.join()
        return time.perf_counter() - start

    single = min(one_thread() for _ in range(repeats))
    parallel = min(many_threads() for _ in range(repeats))
    total = count * calls * threads
    return single / total * 1e6, parallel / total * 1e6, single / parallel


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--smoke", action="store_true", help="a few iterations, to check it runs")
    args = parser.parse_args()
    if args.smoke:
        repeats, seconds, bulk, bulk_calls = 1, 0.0, 200, 1
        sizes, thread_runs = [100, 300], [(300, 1)]
    else:
        repeats, seconds, bulk, bulk_calls = 7, 0.2, 20000, 1000
        sizes = [500, 2000, 5000, 20000, 100000]
        thread_runs = [(500, 80), (2000, 20), (20000, 2)]

    settle_allocator()
    print(f"msgframe {msgframe.__version__}, Python {platform.python_version()}, "
          f"{os.cpu_count()} cores, {platform.processor() or platform.machine()}")
    print()
    print(f"iter_unpack, unpack_array and index on a buffer of about {bulk} messages, cycling "
          "through the workload's:")
    print()
    print("| workload | bytes/msg | unpack | json.loads | ratio | pack | json.dumps | ratio | "
          "iter_unpack | unpack_array | unpack/unpack_array | index GB/s |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    w5_messages = []
    for name, filled_records in workloads():
        # Each timed loop goes over at least bulk_calls messages, cycling through the
        # workload's, so that the loop's own set-up is no part of a single record's figure.
        # The messages are copies, as the JSON texts are each their own str.
        cycle = max(1, bulk_calls // len(filled_records))
        packed = [msgframe.pack(r, check="none") for r in filled_records]
        messages = [bytes(bytearray(m)) for m in packed * cycle]
        records = [msgframe.unpack(m) for m in messages]
        texts = [json.dumps(json_form(r)) for r in records]
        objects = [json_form(r) for r in records]
        n = len(messages)
        size = sum(map(len, messages)) / n
        timed = side_by_side({
            "unpack": lambda: [msgframe.unpack(m) for m in messages],
            "loads": lambda: [json.loads(t) for t in texts],
            "pack": lambda: [msgframe.pack(r) for r in records],
            "dumps": lambda: [json.dumps(o) for o in objects],
        }, n, repeats, seconds)
        unpack, loads, pack, dumps = (timed[k] for k in ("unpack", "loads", "pack", "dumps"))
        buffer, count = repeated(messages[:len(filled_records)], bulk)
        if name == "w5":
            w5_messages = messages[:len(filled_records)]
        iterate = per_item(lambda: sum(1 for _ in msgframe.iter_unpack(buffer)), count, repeats,
                           seconds)
        array = per_item(lambda: msgframe.unpack_array(buffer), count, repeats, seconds)
        index = per_item(lambda: msgframe.index(buffer), count, repeats, seconds)
        gbps = size / index / 1e3  # bytes per µs is MB/s
        print(f"| {name} | {size:.0f} | {unpack:.2f} | {loads:.2f} | {loads / unpack:.1f}× | "
              f"{pack:.2f} | {dumps:.2f} | {dumps / pack:.1f}× | {iterate:.2f} | {array:.3f} | "
              f"{unpack / array:.1f}× | {gbps:.1f} |")

    print()
    print("unpack_array on w5 by buffer size (µs per message; arrays of 32 MiB and more get pages "
          "of their own):")
    print()
    print("| messages a buffer | " + " | ".join(str(n) for n in sizes) + " |")
    print("|---|" + "---:|" * len(sizes))
    row = []
    for size in sizes:
        buffer, count = repeated(w5_messages, size)
        row.append(per_item(lambda: msgframe.unpack_array(buffer), count, repeats, seconds))
    print("| unpack_array | " + " | ".join(f"{t:.3f}" for t in row) + " |")
    print("| zero-filling as many records alone | " + " | ".join(
        f"{zeroing(size, repeats, seconds):.3f}" for size in sizes) + " |")
    print()
    print("unpack_array on 1 thread and on 4, each thread decoding its own w5 buffer:")
    print()
    print("| messages a buffer | 1 thread µs/msg | 4 threads µs/msg | speed-up |")
    print("|---:|---:|---:|---:|")
    for size, calls in thread_runs:
        buffer, count = repeated(w5_messages, size)
        one, four, speedup = threads_speedup(buffer, calls, 4, repeats)
        print(f"| {count} | {one:.3f} | {four:.3f} | {speedup:.2f}× |")


if __name__ == "__main__":
    main()
