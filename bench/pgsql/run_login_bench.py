#!/usr/bin/env python3
"""Logins per second through the library in one long-running process, as a server makes
them (a password check and the home of the same user): the "pgsql" method at 1,000,000
users reached directly and through a PgBouncer in transaction mode, with 1 and 8 processes,
beside the text user file with the same users; and the statements of this tree beside those
of an older commit (by default the last one that prepared named statements), built by this
script into a scratch directory. Starts a private PostgreSQL server and its pooler (Unix
sockets in a directory under /tmp, no TCP) and removes them afterwards."""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "bench", "logins"))
sys.path.insert(0, os.path.join(ROOT, "bench", "support"))
import bench_support  # noqa: E402  (the PostgreSQL table loaded from the text user file)
import login_runs  # noqa: E402  (bench/logins: the program that counts logins, and its runs)
import pg_pooler  # noqa: E402  (the tests' own helpers, standard library only)
import pg_server  # noqa: E402

BASELINE = "623f565"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--users", type=int, default=1_000_000, help="users in the table and the file")
    parser.add_argument("--seconds", type=float, default=3.0, help="length of one measurement")
    parser.add_argument("--rounds", type=int, default=5, help="rounds (the median is shown)")
    parser.add_argument("--baseline", default=BASELINE, help=f"the older commit to build (default {BASELINE})")
    parser.add_argument("--dir", default=None, help="directory for the text user file (default: TMPDIR)")
    args = parser.parse_args()

    scratch = tempfile.mkdtemp(prefix="kestrad-login-bench-", dir=args.dir)
    # Under /tmp itself, which the server's account can reach when this runs as root.
    server = tempfile.mkdtemp(prefix="kestrad-login-bench-server-", dir="/tmp")
    try:
        print("building login_bench for this tree and for", args.baseline, flush=True)
        current = login_runs.build(ROOT, os.path.join(scratch, "build-current"))
        baseline = login_runs.build_commit(args.baseline, os.path.join(scratch, "baseline"))
        users = os.path.join(scratch, "users")
        login_runs.generate(users, args.users)
        names = login_runs.write_names(os.path.join(scratch, "names"), args.users)
        # The floor of any login: a text file of one user costs little more than the hash.
        lone = os.path.join(scratch, "users-1")
        login_runs.generate(lone, 1)
        lone_names = login_runs.write_names(os.path.join(scratch, "names-1"), 1)
        if pg_server.start(server, bench_support.PG_SCHEMA) != 0:
            sys.exit("the private PostgreSQL server did not start")
        bench_support.load_pgsql_table(server, "kestrad_bench", users)
        pg_pooler.start(server)
        direct = pg_server.conninfo(server, database="kestrad_bench")
        pooled = pg_pooler.conninfo(server, database="kestrad_bench")

        cases = [
            # (label, binary, method, config, names, processes, lookups)
            ("text file, 1 process", current, "text", users, names, 1, False),
            ("text file of one user, 1 process (the floor)", current, "text", lone, lone_names, 1, False),
            ("table directly, 1 process", current, "pgsql", direct, names, 1, False),
            ("table directly, 1 process, prepared statements", baseline, "pgsql", direct, names, 1, False),
            ("table directly, 8 processes", current, "pgsql", direct, names, 8, False),
            ("table through the pooler, 1 process", current, "pgsql", pooled, names, 1, False),
            ("table through the pooler, 8 processes", current, "pgsql", pooled, names, 8, False),
            ("lookups only, table directly, 1 process", current, "pgsql", direct, names, 1, True),
            ("lookups only, table directly, 1 process, prepared statements", baseline, "pgsql", direct, names, 1,
             True),
        ]
        figures = {case[0]: [] for case in cases}
        # Rounds, one of each per round, so that a change in the machine's load weighs on all
        # of them alike; the text file, read whole at every check, gets the shortest time.
        for _ in range(args.rounds):
            for label, binary, method, config, who, processes, lookups in cases:
                figures[label].append(login_runs.logins_per_second(binary, method, config, who, args.seconds,
                                                                   processes, lookups))
        median = {label: statistics.median(values) for label, values in figures.items()}

        print(f"\n{args.users:,} users; logins (a check and the home) per second, median of {args.rounds} rounds "
              f"of {args.seconds:g} s; {os.cpu_count()} cores")
        for label, *_ in cases:
            print(f"  {label:<64} {median[label]:>10,.1f}")
        print()

        def target(text, value, wanted, met):
            print(f"{text:<62} {value:6.2f}x   target {wanted:<8} {'met' if met else 'MISSED'}")

        table = median["table directly, 1 process"]
        text = median["text file, 1 process"]
        target("one login, the table against the text file", table / text, ">= 100x", table / text >= 100)
        # No store can beat the floor: every login checks one hash.
        floor = median["text file of one user, 1 process (the floor)"]
        print(f"  a login whose lookup cost nothing would give at most:      {floor / text:6.2f}x")
        cost = median["table directly, 1 process, prepared statements"] / table
        target("pooler-safe statements' cost against prepared ones (logins)", cost, "<= 1.2x", cost <= 1.2)
        lookup_cost = (median["lookups only, table directly, 1 process, prepared statements"] /
                       median["lookups only, table directly, 1 process"])
        print(f"  the same for lookups alone (one statement, no hash check):   {lookup_cost:6.2f}x")
        scale = median["table through the pooler, 8 processes"] / median["table through the pooler, 1 process"]
        target("through the pooler, 8 processes against 1", scale, ">= 4x", scale >= 4)
        direct_scale = median["table directly, 8 processes"] / table
        print(f"  the same directly:                                           {direct_scale:6.2f}x")
    finally:
        pg_server.remove(server)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
