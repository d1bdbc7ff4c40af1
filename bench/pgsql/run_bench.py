#!/usr/bin/env python3
"""Benchmark of the "pgsql" method beside the text user file: the same users, 1,000 and
1,000,000 of them, in a PostgreSQL table and in a text user file; `kestrad-user -e` of a
user who is not there (one lookup, nothing asked) through each, in rounds, medians side by
side. Starts a private PostgreSQL server of its own (a Unix socket in a temporary
directory, no TCP) and removes it afterwards."""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "bench", "textuser"))
import pg_server  # noqa: E402  (the tests' own server helper, standard library only)
import run_bench  # noqa: E402  (the text user file benchmark's generator)

SCHEMA = os.path.join(ROOT, "examples", "pgsql", "kestrad-users.sql")
MISSING = "nobody"


def load_table(directory, database, users):
    """A database of its own with the shipped schema, filled with one COPY of the text user
    file's lines, whose fields ':' separates (the primary key's index is built as the rows
    arrive). Returns its connection string and the seconds the COPY took."""
    admin = pg_server.conninfo(directory, database="postgres", user=pg_server.SUPERUSER)
    pg_server.psql(admin, "-c", f"CREATE DATABASE {database} OWNER {pg_server.ROLE}")
    connection = pg_server.conninfo(directory, database=database)
    pg_server.psql(connection, "-f", SCHEMA)
    start = time.perf_counter()
    pg_server.psql(connection, "-c", f"\\copy kestrad_users FROM '{users}' (DELIMITER ':')", timeout=3600)
    elapsed = time.perf_counter() - start
    pg_server.psql(connection, "-c", "VACUUM ANALYZE kestrad_users", timeout=3600)
    return connection, elapsed


class Measurement:
    """One configuration's `-e` of the missing user, timed once per round."""

    def __init__(self, label, binary, config):
        self.label = label
        self.argv = [binary, "-s", config, "-e", MISSING]
        self.times = []

    def run_once(self, env, keep=True):
        start = time.perf_counter()
        completed = subprocess.run(self.argv, stdin=subprocess.DEVNULL, capture_output=True, env=env)
        elapsed = time.perf_counter() - start
        # Anything else than the one message means the measurement is not of a lookup.
        if (completed.returncode, completed.stdout) != (255, f"Failed to find user [{MISSING}].\n".encode()):
            sys.exit(f"{self.label}: exit status {completed.returncode}, output {completed.stdout!r}")
        if keep:
            self.times.append(elapsed)

    def median(self):
        return statistics.median(self.times)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--binary", default="build/kestrad-user", help="path of kestrad-user")
    parser.add_argument("--runs", type=int, default=21, help="rounds (the median is shown)")
    parser.add_argument("--dir", default=None, help="directory for the text user files (default: TMPDIR)")
    args = parser.parse_args()

    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        sys.exit(f"no kestrad-user at {binary}: build it first or give --binary")

    work = tempfile.mkdtemp(prefix="kestrad-bench-pgsql-", dir=args.dir)
    # Under /tmp itself, which the server's account can reach when this runs as root.
    server = tempfile.mkdtemp(prefix="kestrad-bench-pgsql-server-", dir="/tmp")
    try:
        if pg_server.start(server, SCHEMA) != 0:
            sys.exit("the private PostgreSQL server did not start")
        # The floor: a run that starts, loads its configuration and finds an empty file.
        empty = os.path.join(work, "users-0")
        open(empty, "w").close()
        floor_config = os.path.join(work, "kestrad-floor.conf")
        with open(floor_config, "w") as out:
            out.write(f"VirtualUserMapping nobody\nVirtualUserAuthMethod text\nVirtualUserAuthConfig {empty}\n")
        measurements = [Measurement((0, "floor"), binary, floor_config)]
        loads = []
        for count in (1_000, 1_000_000):
            users = os.path.join(work, f"users-{count}")
            start = time.perf_counter()
            run_bench.generate(users, count)
            generated = time.perf_counter() - start
            connection, copied = load_table(server, f"kestrad_{count}", users)
            loads.append((count, generated, copied, os.path.getsize(users)))
            # A server's configuration: virtual users mapped to one account. For the table the
            # load connects, and -e looks the user up on that connection.
            for label, method, where in (("text file", "text", users), ("pgsql table", "pgsql", connection)):
                config = os.path.join(work, f"kestrad-{method}-{count}.conf")
                with open(config, "w") as out:
                    out.write(f"VirtualUserMapping nobody\nVirtualUserAuthMethod {method}\n"
                              f"VirtualUserAuthConfig {where}\n")
                measurements.append(Measurement((count, label), binary, config))

        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C"}
        # One round that is not counted brings the files and the table into the caches.
        for measurement in measurements:
            measurement.run_once(env, keep=False)
        # Rounds, one run of each per round, so that a change in the machine's load weighs
        # on all of them alike.
        for _ in range(args.runs):
            for measurement in measurements:
                measurement.run_once(env)

        for count, generated, copied, size in loads:
            print(f"{count:>9,} users: text file {size / 1e6:.1f} MB written in {generated:.1f} s; "
                  f"table loaded from it with one COPY in {copied:.2f} s")
        print()
        median = {m.label: m.median() for m in measurements}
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
