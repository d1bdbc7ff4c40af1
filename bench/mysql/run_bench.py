#!/usr/bin/env python3
"""Benchmark of the three stores of virtual users side by side: the text user file, the
"pgsql" method's PostgreSQL table and the "mysql" method's MariaDB table, each holding the
same users, 1,000 and 1,000,000 of them.

1. One lookup: `kestrad-user -e` of a user who is not there (one lookup, nothing asked)
   through each, in rounds, medians side by side, as bench/pgsql does.
2. Logins per second through the library in one long-running process at 1,000,000 users
   (bench/logins: a password check that succeeds and the home directory per login).

Starts a private PostgreSQL and a private MariaDB server of its own (Unix sockets in
temporary directories, no TCP) and removes them afterwards."""

import argparse
import os
import shutil
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "bench", "logins"))
sys.path.insert(0, os.path.join(ROOT, "bench", "support"))
import bench_support  # noqa: E402  (the PostgreSQL table, the configurations and the lookup's rounds)
import login_runs  # noqa: E402  (bench/logins: the program that counts logins, the users it logs in)
import mysql_server  # noqa: E402  (the tests' own server helpers, standard library only)
import pg_server  # noqa: E402

MYSQL_SCHEMA = os.path.join(ROOT, "examples", "mysql", "kestrad-users.sql")
SIZES = (1_000, 1_000_000)
STORES = ("text file", "pgsql table", "mysql table")
# A buffer pool that holds the million users, as a server of a fleet would have.
MYSQL_SETTINGS = "innodb_buffer_pool_size = 512M\ninnodb_log_file_size = 256M\n"


def load_mysql_table(directory, work, database, users):
    """A database of its own with the shipped schema, filled from the text user file's lines
    with one LOAD DATA; the method's account may change it. Returns the path of an option
    file for it and the seconds the load took."""
    mysql_server.mariadb(directory, "-e", f"CREATE DATABASE {database}", database="mysql")
    with open(MYSQL_SCHEMA) as source:
        mysql_server.mariadb(directory, stdin=source.read(), database=database)
    mysql_server.mariadb(directory, "-e", f"GRANT SELECT, INSERT, UPDATE, DELETE ON {database}.kestrad_users "
                                          f"TO '{mysql_server.WRITER}'@'localhost'", database="mysql")
    start = time.perf_counter()
    mysql_server.mariadb(directory, "--local-infile=1", "-e",
                         f"LOAD DATA LOCAL INFILE '{users}' INTO TABLE kestrad_users FIELDS TERMINATED BY ':' "
                         "LINES TERMINATED BY '\\n'", database=database, timeout=3600)
    elapsed = time.perf_counter() - start
    mysql_server.mariadb(directory, "-e", "ANALYZE TABLE kestrad_users", database=database, timeout=3600)
    with open(mysql_server.option_file(directory)) as source:
        settings = source.read().replace(f"database = {mysql_server.DATABASE}", f"database = {database}")
    option_file = os.path.join(work, f"{database}.cnf")
    mysql_server.write_private(option_file, settings)
    return option_file, elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default="build/kestrad-user", help="path of kestrad-user")
    parser.add_argument("--runs", type=int, default=21, help="rounds of the lookup (the median is shown)")
    parser.add_argument("--seconds", type=float, default=10, help="seconds of logins through each store")
    parser.add_argument("--dir", default=None, help="directory for the text user files (default: TMPDIR)")
    args = parser.parse_args()

    binary = bench_support.tool_binary(args.binary)
    work = tempfile.mkdtemp(prefix="kestrad-bench-stores-", dir=args.dir)
    # Under /tmp itself, which the servers' accounts can reach when this runs as root.
    pg_dir = tempfile.mkdtemp(prefix="kestrad-bench-pgsql-server-", dir="/tmp")
    mysql_dir = tempfile.mkdtemp(prefix="kestrad-bench-mysql-server-", dir="/tmp")
    try:
        if pg_server.start(pg_dir, bench_support.PG_SCHEMA) != 0:
            sys.exit("the private PostgreSQL server did not start")
        if mysql_server.start(mysql_dir, MYSQL_SCHEMA, MYSQL_SETTINGS) != 0:
            sys.exit("the private MariaDB server did not start")
        login_bench = login_runs.build(ROOT, os.path.join(work, "build-logins"))
        measurements = [bench_support.floor_measurement(work, binary)]
        where = {}
        loads = []
        for count in SIZES:
            users = os.path.join(work, f"users-{count}")
            start = time.perf_counter()
            login_runs.generate(users, count)
            generated = time.perf_counter() - start
            conninfo, pg_copied = bench_support.load_pgsql_table(pg_dir, f"kestrad_{count}", users)
            option_file, mysql_loaded = load_mysql_table(mysql_dir, work, f"kestrad_{count}", users)
            loads.append((count, generated, pg_copied, mysql_loaded, os.path.getsize(users)))
            where[count] = {"text file": ("text", users), "pgsql table": ("pgsql", conninfo),
                            "mysql table": ("mysql", option_file)}
            for label in STORES:
                method, config_value = where[count][label]
                config = bench_support.server_config(os.path.join(work, f"kestrad-{method}-{count}.conf"), method,
                                                     config_value)
                measurements.append(bench_support.Measurement((count, label), binary, config))
        median = bench_support.measure_in_rounds(measurements, args.runs)
        names = login_runs.write_names(os.path.join(work, "names"), SIZES[-1])
        logins = {label: login_runs.logins_per_second(login_bench, *where[SIZES[-1]][label], names, args.seconds)
                  for label in STORES}
        # What no store can beat: a login whose lookup costs next to nothing (a text file of
        # one user) still pays the check's crypt.
        single = os.path.join(work, "users-1")
        login_runs.generate(single, 1)
        ceiling = login_runs.logins_per_second(login_bench, "text", single,
                                               login_runs.write_names(os.path.join(work, "names-1"), 1),
                                               args.seconds)

        for count, generated, pg_copied, mysql_loaded, size in loads:
            print(f"{count:>9,} users: text file {size / 1e6:.1f} MB written in {generated:.1f} s; "
                  f"PostgreSQL table loaded with one COPY in {pg_copied:.2f} s, "
                  f"MariaDB table with one LOAD DATA in {mysql_loaded:.2f} s")
        print()
        floor = median[(0, "floor")]
        print(f"kestrad-user -e {bench_support.MISSING} (a user who is not there), median of {args.runs} rounds")
        print(f"{'users':>9}  " + "  ".join(f"{label:>11}" for label in STORES) + "    less the floor: " +
              "  ".join(f"{label:>11}" for label in STORES))
        for count in SIZES:
            times = [median[(count, label)] for label in STORES]
            print(f"{count:>9,}  " + "  ".join(f"{t * 1000:8.2f} ms" for t in times) + f"    {'':16}" +
                  "  ".join(f"{(t - floor) * 1000:8.2f} ms" for t in times))
        print(f"the floor, a run that finds an empty text file: {floor * 1000:.2f} ms")
        print()
        for label in ("pgsql table", "mysql table"):
            growth = median[(SIZES[-1], label)] / median[(SIZES[0], label)]
            print(f"{label}, one lookup at 1,000,000 users against 1,000:   {growth:5.2f}x   target <= 1.5x   "
                  f"{'met' if growth <= 1.5 else 'MISSED'}")
        print()
        print(f"logins per second through the library, one process, {SIZES[-1]:,} users, {args.seconds:g} s each "
              f"(a password check and the home directory per login, cycling through "
              f"{login_runs.SAMPLE:,} users picked at random)")
        for label in STORES:
            print(f"  {label:>11}: {logins[label]:10,.1f} logins/s")
        print(f"  {'one user':>11}: {ceiling:10,.1f} logins/s   (a text file of one user: the crypt and next to no "
              "lookup)")
        text_rate = logins["text file"]
        for label in ("pgsql table", "mysql table"):
            ratio = logins[label] / text_rate
            print(f"{label} against the text file: {ratio:7.1f}x   target >= 100x   "
                  f"{'met' if ratio >= 100 else 'MISSED'}")
        print(f"  a lookup that cost nothing would give at most: {ceiling / text_rate:7.1f}x")
    finally:
        pg_server.remove(pg_dir)
        mysql_server.remove(mysql_dir)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
