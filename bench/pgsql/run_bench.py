#!/usr/bin/env python3
"""Benchmark of the "pgsql" method beside the text user file: the same users, 1,000 and
1,000,000 of them, in a PostgreSQL table and in a text user file; `kestrad-user -e` of a
user who is not there (one lookup, nothing asked) through each, in rounds, medians side by
side. Starts a private PostgreSQL server of its own (a Unix socket in a temporary
directory, no TCP) and removes it afterwards."""

import argparse
import os
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "bench", "textuser"))
sys.path.insert(0, os.path.join(ROOT, "bench", "support"))
import bench_support  # noqa: E402  (the table, the configurations and the lookup's rounds)
import pg_server  # noqa: E402  (the tests' own server helper, standard library only)
import run_bench  # noqa: E402  (the text user file benchmark's generator)

MISSING = bench_support.MISSING


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--binary", default="build/kestrad-user", help="path of kestrad-user")
    parser.add_argument("--runs", type=int, default=21, help="rounds (the median is shown)")
    parser.add_argument("--dir", default=None, help="directory for the text user files (default: TMPDIR)")
    args = parser.parse_args()

    binary = bench_support.tool_binary(args.binary)
    work = tempfile.mkdtemp(prefix="kestrad-bench-pgsql-", dir=args.dir)
    # Under /tmp itself, which the server's account can reach when this runs as root.
    server = tempfile.mkdtemp(prefix="kestrad-bench-pgsql-server-", dir="/tmp")
    try:
        if pg_server.start(server, bench_support.PG_SCHEMA) != 0:
            sys.exit("the private PostgreSQL server did not start")
        measurements = [bench_support.floor_measurement(work, binary)]
        loads = []
        for count in (1_000, 1_000_000):
            users = os.path.join(work, f"users-{count}")
            start = time.perf_counter()
            run_bench.generate(users, count)
            generated = time.perf_counter() - start
            connection, copied = bench_support.load_pgsql_table(server, f"kestrad_{count}", users)
            loads.append((count, generated, copied, os.path.getsize(users)))
            for label, method, where in (("text file", "text", users), ("pgsql table", "pgsql", connection)):
                config = bench_support.server_config(os.path.join(work, f"kestrad-{method}-{count}.conf"), method,
                                                     where)
                measurements.append(bench_support.Measurement((count, label), binary, config))
        median = bench_support.measure_in_rounds(measurements, args.runs)

        for count, generated, copied, size in loads:
            print(f"{count:>9,} users: text file {size / 1e6:.1f} MB written in {generated:.1f} s; "
                  f"table loaded from it with one COPY in {copied:.2f} s")
        print()
        floor = median[(0, "floor")]
        print(f"kestrad-user -e {MISSING} (a user who is not there), median of {args.runs} rounds")
        print(f"{'users':>9}  {'text file':>10}  {'pgsql table':>11}    less the floor: {'text file':>10}  "
              f"{'pgsql table':>11}")
        for count in (1_000, 1_000_000):
            text, table = median[(count, "text file")], median[(count, "pgsql table")]
            print(f"{count:>9,}  {text * 1000:7.2f} ms  {table * 1000:8.2f} ms    {'':16}"
                  f"{(text - floor) * 1000:7.2f} ms  {(table - floor) * 1000:8.2f} ms")
        print(f"the floor, a run that finds an empty text file: {floor * 1000:.2f} ms")
        print()
        growth = median[(1_000_000, "pgsql table")] / median[(1_000, "pgsql table")]
        speedup = median[(1_000_000, "text file")] / median[(1_000_000, "pgsql table")]
        print(f"pgsql table, 1,000,000 users against 1,000:         {growth:5.2f}x        target <= 1.5x   "
              f"{'met' if growth <= 1.5 else 'MISSED'}")
        print(f"1,000,000 users, pgsql table against the text file: {speedup:5.2f}x faster target >= 5x     "
              f"{'met' if speedup >= 5 else 'MISSED'}")
        above = (median[(1_000_000, "text file")] - floor) / (median[(1_000_000, "pgsql table")] - floor)
        print(f"  the same, each less the floor:                    {above:5.2f}x faster")
        # What no store can beat: a run whose lookup cost nothing would still pay the floor.
        bound = median[(1_000_000, "text file")] / floor
        print(f"  a lookup that cost nothing would give at most:    {bound:5.2f}x faster")
    finally:
        pg_server.remove(server)
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)


if __name__ == "__main__":
    main()
