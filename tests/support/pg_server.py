#!/usr/bin/env python3
"""A private PostgreSQL server for the tests that need a real database.

    pg_server.py start DIR SCHEMA   a fresh cluster in DIR, serving the database "kestrad"
                                    (owned by the role "kestrad") with SCHEMA loaded
    pg_server.py stop DIR           stops the server that runs in DIR and removes DIR

The server listens on nothing but a Unix socket inside DIR (no TCP at all), and accepts
every local connection without a password: that is safe only because DIR is reachable by
the test user alone. Root may not run the server, so under root the cluster belongs to the
unprivileged "postgres" account, which owns DIR; the test user, root, reaches it anyway.
Anything left in DIR by an earlier run that was killed is stopped and removed first.
The tests find their connection string in DIR/conninfo. A test of a database that goes
away calls halt(DIR), which stops the server and keeps its data, and resume(DIR).
"""

import glob
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys

import private_server
from private_server import print_file, processes_in

DATABASE = "kestrad"
ROLE = "kestrad"
SUPERUSER = "postgres"
SERVER_ACCOUNT = "postgres"


def bin_dir():
    """The directory of the newest installed server's programs."""
    def version(path):
        return [int(part) for part in re.findall(r"\d+", path.split("/")[-3])]
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"), key=version)
    if found:
        return os.path.dirname(found[-1])
    initdb = shutil.which("initdb")
    if initdb:
        return os.path.dirname(initdb)
    raise RuntimeError("no initdb found: install the postgresql package")


def program(name):
    return os.path.join(bin_dir(), name)


def port_for(directory):
    """The port only names the socket file, but two servers still get different ones."""
    digest = hashlib.sha1(os.path.abspath(directory).encode()).digest()
    return 20000 + int.from_bytes(digest[:4], "big") % 20000


def quote(value):
    """A value of a libpq keyword connection string, in quotes only when it needs them."""
    if value and not re.search(r"[\s'\\]", value):
        return value
    return "'" + value.replace("\\", "\\\\").replace("'", "\\'") + "'"


def conninfo(directory, database=DATABASE, user=ROLE):
    return f"host={quote(directory)} port={port_for(directory)} dbname={quote(database)} user={quote(user)}"


def test_conninfo():
    """The connection string of the server that the fixture started for this build."""
    with open(os.path.join(os.environ["KESTRAD_PGSQL_DIR"], "conninfo")) as source:
        return source.read().strip()


def clean_environment():
    """No PG* variable of the caller may steer the server or the clients elsewhere."""
    return private_server.clean_environment(["PG"])


def psql(connection, *args, stdin=None, timeout=60):
    """Runs psql on a connection string; stops at the first error."""
    return subprocess.run(
        [program("psql"), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", connection, *args],
        input=stdin, capture_output=True, text=True, env=clean_environment(), timeout=timeout, check=True)


class Owner(private_server.Owner):
    """Who runs the server: ourselves, or the unprivileged server account under root."""

    def __init__(self):
        super().__init__(SERVER_ACCOUNT)

    def run(self, args, log, cwd):
        return super().run(args, log, cwd, clean_environment())


def stop_server(data):
    """Stops the server whose data directory this is; a server of a killed run included."""
    # A fast shutdown, then an immediate one, then the end.
    private_server.stop_server(os.path.join(data, "postmaster.pid"), data,
                               [(signal.SIGINT, 30), (signal.SIGQUIT, 10), (signal.SIGKILL, 10)])


def remove(directory):
    """Stops whatever runs in the directory and removes it; a symbolic link is only unlinked."""
    private_server.remove(directory, SERVER_ACCOUNT, lambda found: stop_server(os.path.join(found, "data")))


def configure(data, directory, port):
    def literal(value):
        return "'" + value.replace("'", "''") + "'"
    # The data goes away with the run, so nothing is worth a sync.
    settings = (
        "\n# Private test server\n"
        "listen_addresses = ''\n"
        f"unix_socket_directories = {literal(directory)}\n"
        "unix_socket_permissions = 0700\n"
        f"port = {port}\n"
        "fsync = off\n"
        "synchronous_commit = off\n"
        "full_page_writes = off\n"
        "max_connections = 40\n"
    )
    with open(os.path.join(data, "postgresql.conf"), "a") as out:
        out.write(settings)
    with open(os.path.join(data, "pg_hba.conf"), "w") as out:
        out.write("local all all trust\n")


def start(directory, schema):
    directory = os.path.abspath(directory)
    schema = os.path.abspath(schema)
    owner = Owner()
    remove(directory)
    private_server.make_directory(directory, owner)
    data = os.path.join(directory, "data")
    setup_log = os.path.join(directory, "setup.log")
    server_log = os.path.join(directory, "server.log")
    port = port_for(directory)
    try:
        initdb = [program("initdb"), "-D", data, f"--username={SUPERUSER}", "--auth=trust", "--encoding=UTF8",
                  "--locale=C", "--no-sync"]
        if owner.run(initdb, setup_log, directory) != 0:
            raise RuntimeError("initdb failed")
        configure(data, directory, port)
        if owner.run([program("pg_ctl"), "-D", data, "-l", server_log, "-w", "-t", "60", "start"],
                     setup_log, directory) != 0:
            raise RuntimeError("the server did not start")
        admin = conninfo(directory, database="postgres", user=SUPERUSER)
        psql(admin, "-c", f"CREATE ROLE {ROLE} LOGIN", "-c", f"CREATE DATABASE {DATABASE} OWNER {ROLE}")
        psql(conninfo(directory), "-f", schema)
        with open(os.path.join(directory, "conninfo"), "w") as out:
            out.write(conninfo(directory) + "\n")
    except (RuntimeError, OSError, subprocess.SubprocessError) as failure:
        return private_server.failed_start("pg_server", failure, directory, [setup_log, server_log], remove)
    print(f"pg_server: serving {DATABASE} on {directory}/.s.PGSQL.{port}")
    return 0


def server_command(directory, *args):
    """Runs pg_ctl on the cluster in DIR as its owner; raises when it fails."""
    directory = os.path.abspath(directory)
    data = os.path.join(directory, "data")
    if Owner().run([program("pg_ctl"), "-D", data, *args], os.path.join(directory, "setup.log"), directory) != 0:
        print_file(os.path.join(directory, "server.log"))
        raise RuntimeError(f"pg_ctl {args[-1]} failed on {directory}")


def halt(directory):
    """Stops the server of DIR as an administrator would (sessions are ended, the data
    kept); it accepts no connection until resume(DIR)."""
    server_command(directory, "-m", "fast", "-w", "-t", "60", "stop")


def resume(directory):
    """Starts the halted server of DIR again on the same socket, with the same data."""
    # pg_ctl -w returns once the server accepts connections.
    server_command(directory, "-l", os.path.join(os.path.abspath(directory), "server.log"), "-w", "-t", "60",
                   "start")


def main(argv):
    return private_server.main(argv, "pg_server", start, remove)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
