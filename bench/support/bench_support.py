"""What the benchmarks share: the sources of an older commit to build beside this tree, a
PostgreSQL table loaded from a text user file, and `kestrad-user -e` of a user who is not
there (one lookup, nothing asked) timed per configuration in rounds. Standard library only."""

import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import pg_server  # noqa: E402  (the tests' own server helper)

PG_SCHEMA = os.path.join(ROOT, "examples", "pgsql", "kestrad-users.sql")
MISSING = "nobody"


def commit_sources(commit, scratch):
    """The sources of COMMIT, unpacked into a directory of SCRATCH, whose path it returns."""
    source = os.path.join(scratch, "source")
    os.makedirs(source)
    archive = subprocess.run(["git", "-C", ROOT, "archive", commit], capture_output=True, check=True).stdout
    subprocess.run(["tar", "-x", "-C", source], input=archive, check=True)
    return source


def load_pgsql_table(directory, database, users):
    """A database of its own on the server in DIRECTORY with the shipped schema, filled with
    one COPY of the text user file's lines, whose fields ':' separates (the primary key's
    index is built as the rows arrive). Returns its connection string and the seconds the
    COPY took."""
    admin = pg_server.conninfo(directory, database="postgres", user=pg_server.SUPERUSER)
    pg_server.psql(admin, "-c", f"CREATE DATABASE {database} OWNER {pg_server.ROLE}")
    connection = pg_server.conninfo(directory, database=database)
    pg_server.psql(connection, "-f", PG_SCHEMA)
    start = time.perf_counter()
    pg_server.psql(connection, "-c", f"\\copy kestrad_users FROM '{users}' (DELIMITER ':')", timeout=3600)
    elapsed = time.perf_counter() - start
    pg_server.psql(connection, "-c", "VACUUM ANALYZE kestrad_users", timeout=3600)
    return connection, elapsed


def tool_binary(path):
    """The absolute path of the kestrad-user to measure; the run ends when there is none."""
    binary = os.path.abspath(path)
    if not os.access(binary, os.X_OK):
        sys.exit(f"no kestrad-user at {binary}: build it first or give --binary")
    return binary


def server_config(path, method, where):
    """A server's configuration: virtual users mapped to one account, so that for a table the
    load connects and -e looks the user up on that connection."""
    with open(path, "w") as out:
        out.write(f"VirtualUserMapping nobody\nVirtualUserAuthMethod {method}\nVirtualUserAuthConfig {where}\n")
    return path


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


def floor_measurement(work, binary):
    """The floor that every run pays before any lookup (starting the process, binding its
    shared libraries, loading the configuration): a run that finds an empty text user file."""
    empty = os.path.join(work, "users-0")
    open(empty, "w").close()
    return Measurement((0, "floor"), binary, server_config(os.path.join(work, "kestrad-floor.conf"), "text", empty))


def measure_in_rounds(measurements, runs):
    """One round that is not counted brings the files and the tables into the caches; then
    rounds, one run of each per round, so that a change in the machine's load weighs on all
    of them alike. Returns each measurement's median by its label."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C"}
    for measurement in measurements:
        measurement.run_once(env, keep=False)
    for _ in range(runs):
        for measurement in measurements:
            measurement.run_once(env)
    return {measurement.label: measurement.median() for measurement in measurements}
