#!/usr/bin/python3
"""The msgframe tool at archive scale.

Messages a second for pack and unpack at 1, 2 and 4 jobs with their peak resident memory, and in
the same run Python's json.loads/json.dumps on the same lines and records as a yardstick; then
the archive repeated --repeat times and then past 1 GiB through one job, for the time that grows
with the input and the memory that does not. A second, field-dense archive (every announced field
at its largest, texts full of escapes and of characters of two and three UTF-8 bytes, about
1.1 KiB of JSON a record) is timed at 1 and 4 jobs beside Python's json.

Usage: bench/tool_bench.py [--tool build/gcc/bin/msgframe] [--messages 1000000] [--repeat 4]
                           [--dense-messages 200000] [--dir build/tool-bench] [--runs 3]
Writes the archives (random records of random catalogued definitions, JSON Lines and the packed
messages) into --dir, prints a Markdown table and the targets, and leaves the files there.
Each command runs --runs times and keeps its best time and its largest peak memory; Python's
json runs once. On a shared machine the figures still move by 10 % or so between runs.
"""
import argparse
import json
import os
import random
import subprocess
import sys
import time


def definitions(tool):
    out = subprocess.run([tool, "catalog", "--json"], check=True, capture_output=True, text=True)
    return [json.loads(line) for line in out.stdout.splitlines()]


LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz0123456789-./"


def value(field, rng):
    """A random value that the field carries whole."""
    number, kind, width = field["field"], field["class"], field["length"]
    if kind == "raw":
        return bytes(rng.randrange(256) for _ in range(width)).hex()
    if kind == "integer":
        if rng.random() < 0.2 and width > 1:
            return -rng.randrange(10 ** (width - 1))
        return rng.randrange(10 ** width)
    if kind.startswith("amount"):
        factor = int(kind.split("/")[1]) if "/" in kind else 1
        units = rng.randrange(10 ** min(width - 1, 12))
        return units / factor if factor > 1 else float(units)
    room = 6 if number == 19 else width  # field 19's slot holds 6 of its 10 bytes
    length = room if kind == "fixed text" else rng.randrange(min(room, 60) + 1)
    return "".join(rng.choice(LETTERS) for _ in range(length))


# Pieces of the field-dense records' texts: ASCII, characters JSON escapes (a quote, a backslash,
# control characters) and characters of two and three UTF-8 bytes, written as they are.
PIECES = ['"', "\\", "\n", "\t", "\x01", "é", "ü", "ß", "€", "中"]


def dense_text(size, rng):
    """A text of exactly size UTF-8 bytes, about one piece in three escaped or not ASCII."""
    pieces, left = [], size
    while left:
        piece = rng.choice(PIECES) if rng.random() < 0.35 else rng.choice(LETTERS)
        if len(piece.encode()) <= left:
            pieces.append(piece)
            left -= len(piece.encode())
    return "".join(pieces)


def dense_value(field, rng):
    """The field at its largest: every digit of an integer, amounts one digit short of their
    width and at most 12 (exact in a double), every byte of a text its slot holds."""
    number, kind, width = field["field"], field["class"], field["length"]
    if kind == "raw":
        return bytes(rng.randrange(256) for _ in range(width)).hex()
    if kind == "integer":
        return -(10 ** (width - 1) - 1) if rng.random() < 0.2 and width > 1 else 10 ** width - 1
    if kind.startswith("amount"):
        factor = int(kind.split("/")[1]) if "/" in kind else 1
        units = 10 ** min(width - 1, 12) - 1 - rng.randrange(1000)
        return units / factor if factor > 1 else float(units)
    return dense_text(6 if number == 19 else width, rng)  # field 19's slot holds 6 of its 10 bytes


def record(definition, rng, dense=False):
    rec = {"MsgType": definition["type"]}
    for field in definition["fields"]:
        rec[field["member"]] = definition["group"] if field["field"] == 1 else \
            (dense_value if dense else value)(field, rng)
    return rec


def write_archive(tool, directory, count, dense=False):
    """The JSON Lines of count records and the messages pack makes of them; dense: every field
    at its largest (the field-dense archive)."""
    os.makedirs(directory, exist_ok=True)
    name = f"{'dense' if dense else 'archive'}-{count}"
    lines_path = os.path.join(directory, f"{name}.jsonl")
    messages_path = os.path.join(directory, f"{name}.bin")
    if not os.path.exists(lines_path):
        rng = random.Random(13 if dense else 11)
        defs = definitions(tool)
        with open(lines_path + ".part", "w", encoding="utf-8") as out:
            for _ in range(count):
                rec = record(rng.choice(defs), rng, dense)
                out.write(json.dumps(rec, separators=(",", ":"), ensure_ascii=not dense) + "\n")
        os.rename(lines_path + ".part", lines_path)
    with open(lines_path, "rb") as records, open(messages_path, "wb") as messages:
        subprocess.run([tool, "pack", "--quiet"], stdin=records, stdout=messages, check=True)
    return lines_path, messages_path


def repeated(path, times):
    """path's bytes times times over, in a file beside it."""
    out_path = f"{path}.x{times}"
    with open(path, "rb") as source:
        data = source.read()
    with open(out_path, "wb") as out:
        for _ in range(times):
            out.write(data)
    return out_path


RUNS = 3


def timed(command, stdin_path):
    """Seconds (the best of RUNS) and peak resident KiB (the most) of runs from standard input,
    their output thrown away."""
    best, most = None, 0
    for _ in range(RUNS):
        with open(stdin_path, "rb") as stdin, open(os.devnull, "wb") as devnull:
            start = time.perf_counter()
            result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdin=stdin,
                                    stdout=devnull, stderr=subprocess.PIPE, text=True, check=True)
            seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
        most = max(most, int(result.stderr.strip().splitlines()[-1]))
    return best, most


def mib(size):
    return f"{size / 2**20:.0f} MiB"


def python_json(lines_path):
    """Seconds of json.loads of every line and json.dumps of every record."""
    with open(lines_path, encoding="utf-8") as lines:
        text = lines.readlines()
    start = time.perf_counter()
    records = [json.loads(line) for line in text]
    loads = time.perf_counter() - start
    start = time.perf_counter()
    for rec in records:
        json.dumps(rec)
    return loads, time.perf_counter() - start


def measure(tool, lines_path, messages_path, count, what, jobs_list, rows, seconds_of):
    """pack and unpack of one archive at each of jobs_list, then Python's json on its lines;
    rows and seconds_of (keyed by (what + command, jobs)) take the figures."""
    label = f", {what.strip()}" if what else ""
    for jobs in jobs_list:
        for command, path in (("pack", lines_path), ("unpack", messages_path)):
            seconds, kib = timed([tool, command, "--quiet", "-j", str(jobs)], path)
            seconds_of[what + command, jobs] = seconds
            rows.append((f"`msgframe {command} -j {jobs}`{label}", count, seconds, kib))
    loads, dumps = python_json(lines_path)
    rows.append((f"Python `json.loads` of each line{label}", count, loads, None))
    rows.append((f"Python `json.dumps` of each record{label}", count, dumps, None))
    return loads, dumps


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", default="build/gcc/bin/msgframe")
    parser.add_argument("--messages", type=int, default=1_000_000)
    parser.add_argument("--dense-messages", type=int, default=200_000,
                        help="records of the field-dense archive")
    parser.add_argument("--repeat", type=int, default=4, help="0: no repeated archive")
    parser.add_argument("--dir", default="build/tool-bench")
    parser.add_argument("--runs", type=int, default=RUNS, help="runs of each command, best kept")
    args = parser.parse_args()
    globals()["RUNS"] = args.runs
    count = args.messages
    lines_path, messages_path = write_archive(args.tool, args.dir, count)
    lines_size, messages_size = os.path.getsize(lines_path), os.path.getsize(messages_path)

    rows, seconds_of = [], {}
    loads, dumps = measure(args.tool, lines_path, messages_path, count, "", (1, 2, 4), rows,
                           seconds_of)
    dense_lines, dense_messages = write_archive(args.tool, args.dir, args.dense_messages, True)
    dense_loads, _ = measure(args.tool, dense_lines, dense_messages, args.dense_messages,
                             "dense ", (1, 4), rows, seconds_of)

    # The archive repeated: --repeat times for the growth of the time, and as often as it takes
    # to pass 1 GiB for the memory.
    times = args.repeat
    for command, path in (("pack", lines_path), ("unpack", messages_path)) if times else ():
        gib = -(-2**30 // os.path.getsize(path))
        for key, repeats in (("big", times), ("gib", gib)):
            big = repeated(path, repeats)
            seconds, kib = timed([args.tool, command, "--quiet"], big)
            seconds_of[command, key] = seconds
            rows.append((f"`msgframe {command} -j 1`, the archive {repeats}× "
                         f"({mib(os.path.getsize(big))})", count * repeats, seconds, kib))
            os.remove(big)

    print(f"{count:,} messages of random records of random catalogued definitions: "
          f"{mib(lines_size)} of JSON Lines, {mib(messages_size)} of messages; the field-dense "
          f"archive {args.dense_messages:,} records, {mib(os.path.getsize(dense_lines))} and "
          f"{mib(os.path.getsize(dense_messages))}; {len(os.sched_getaffinity(0))} cores to run "
          f"on, load average {os.getloadavg()[0]:.1f} at the end\n")
    print("| run | messages | seconds | messages/s | µs/message | peak RSS |")
    print("|---|---:|---:|---:|---:|---:|")
    for name, messages, seconds, kib in rows:
        rss = f"{kib / 1024:.1f} MiB" if kib else "—"
        print(f"| {name} | {messages:,} | {seconds:.2f} | {messages / seconds:,.0f} | "
              f"{seconds / messages * 1e6:.2f} | {rss} |")

    peak = max(kib for _, _, _, kib in rows if kib) / 1024
    print("\n| target | measured |")
    print("|---|---|")
    print(f"| `unpack` ≥ 10× `json.dumps` | {dumps / seconds_of['unpack', 1]:.1f}× |")
    print(f"| `pack` ≥ 10× `json.loads` | {loads / seconds_of['pack', 1]:.1f}× |")
    print(f"| `pack` ≥ 6× `json.loads`, field-dense | "
          f"{dense_loads / seconds_of['dense pack', 1]:.1f}× |")
    for command in ("pack", "unpack"):
        for what in ("", "dense "):
            print(f"| `{command}`: 4 jobs ≥ 3× 1 job{', field-dense' if what else ''} | "
                  f"{seconds_of[what + command, 1] / seconds_of[what + command, 4]:.1f}× |")
        if times:
            print(f"| `{command}`: {times}× the input ≤ {1.1 * times:.1f}× the time | "
                  f"{seconds_of[command, 'big'] / seconds_of[command, 1]:.2f}× |")
    print(f"| ≤ 64 MiB resident, whatever the input (1 GiB and more included) | "
          f"at most {peak:.1f} MiB |")


if __name__ == "__main__":
    sys.exit(main())
