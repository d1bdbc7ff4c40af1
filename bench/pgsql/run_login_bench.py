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
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "bench", "textuser"))
import pg_pooler  # noqa: E402  (the tests' own helpers, standard library only)
import pg_server  # noqa: E402
import run_bench  # noqa: E402  (the text user file benchmark's user names)

BASELINE = "623f565"
SCHEMA = os.path.join(ROOT, "examples", "pgsql", "kestrad-users.sql")
PASSWORD = "pw"
SALT = "abcdefgh"


def build(source, directory):
    """login_bench against the library of the sources given."""
    quiet = {"stdout": subprocess.DEVNULL}
    subprocess.run(["cmake", "--no-warn-unused-cli", "-S", os.path.join(ROOT, "bench", "pgsql"), "-B", directory,
                    f"-DKESTRAD_SOURCE={source}"], check=True, **quiet)
    subprocess.run(["cmake", "--build", directory, "-j2", "--target", "login_bench"], check=True, **quiet)
    return os.path.join(directory, "login_bench")


def build_commit(commit, scratch):
    source = os.path.join(scratch, "source")
    os.makedirs(source)
    archive = subprocess.run(["git", "-C", ROOT, "archive", commit], capture_output=True, check=True).stdout
    subprocess.run(["tar", "-x", "-C", source], input=archive, check=True)
    return build(source, os.path.join(scratch, "build"))


def generate(path, count):
    """The text user file's format, every user with the same real MD5-crypt hash of PASSWORD,
    so that every check runs crypt and succeeds."""
    hashed = subprocess.run(["openssl", "passwd", "-1", "-salt", SALT, PASSWORD], capture_output=True, text=True,
                            check=True).stdout.strip()
    with open(path, "w") as out:
        for start in range(0, count, 10000):
            out.write("".join(f"{run_bench.user_name(index)}:staff:/home/{run_bench.user_name(index)}:{hashed}\n"
                              for index in range(start, min(start + 10000, count))))


def load_table(directory, database, users):
    admin = pg_server.conninfo(directory, database="postgres", user=pg_server.SUPERUSER)
    pg_server.psql(admin, "-c", f"CREATE DATABASE {database} OWNER {pg_server.ROLE}")
    connection = pg_server.conninfo(directory, database=database)
    pg_server.psql(connection, "-f", SCHEMA)
    pg_server.psql(connection, "-c", f"\\copy kestrad_users FROM '{users}' (DELIMITER ':')", timeout=3600)
    pg_server.psql(connection, "-c", "VACUUM ANALYZE kestrad_users", timeout=3600)


def logins_per_second(binary, method, config, names, seconds, processes=1, lookups=False):
    """Starts the processes, lets them go at once, and adds up what each made per second."""
    argv = [binary, method, config, names, PASSWORD, str(seconds)] + (["lookups"] if lookups else [])
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C"}
    running = [subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
               for _ in range(processes)]
    for process in running:
        if process.stdout.readline() != "ready\n":
            sys.exit(f"{method} {config}: the process did not start")
    for process in running:
        process.stdin.write("go\n")
        process.stdin.flush()
    total = 0.0
    for process in running:
        out, _ = process.communicate(timeout=seconds + 120)
        if process.returncode != 0:
            sys.exit(f"{method} {config}: exit status {process.returncode}")
        count, elapsed = out.split()
        total += int(count) / float(elapsed)
    return total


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
        current = build(ROOT, os.path.join(scratch, "build-current"))
        baseline = build_commit(args.baseline, os.path.join(scratch, "baseline"))
        users = os.path.join(scratch, "users")
        generate(users, args.users)
        names = os.path.join(scratch, "names")
        chosen = random.Random(1).sample(range(args.users), 10000)
        with open(names, "w") as out:
            out.writelines(run_bench.user_name(index) + "\n" for index in chosen)
        # The floor of any login: a text file of one user costs little more than the hash.
        lone, lone_names = os.path.join(scratch, "users-1"), os.path.join(scratch, "names-1")
        generate(lone, 1)
        with open(lone_names, "w") as out:
            out.write(run_bench.user_name(0) + "\n")
        if pg_server.start(server, SCHEMA) != 0:
            sys.exit("the private PostgreSQL server did not start")
        load_table(server, "kestrad_bench", users)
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
                figures[label].append(logins_per_second(binary, method, config, who, args.seconds, processes,
                                                        lookups))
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
