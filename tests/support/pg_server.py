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

A test of TLS starts its own server with start(DIR, SCHEMA, Tls(...)): that one listens on
127.0.0.1 alone, on the port the test picked, has no Unix socket, and lets nobody in
without TLS (hostssl lines alone); set_tls(DIR, False) makes it offer no TLS at all.
"""

import glob
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from typing import NamedTuple

import private_server
from private_server import print_file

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


class Tls(NamedTuple):
    """A server on 127.0.0.1:port that presents this certificate and key."""
    port: int
    certificate: str
    key: str


def tls_address(port):
    return f"host=127.0.0.1 port={port} sslmode=require"


def conninfo(directory, database=DATABASE, user=ROLE, address=None):
    """The server's socket in DIR, or the address given (keywords of a connection string)."""
    where = address or f"host={quote(directory)} port={port_for(directory)}"
    return f"{where} dbname={quote(database)} user={quote(user)}"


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


def literal(value):
    return "'" + value.replace("'", "''") + "'"


def configure(data, directory, port, tls=None):
    if tls:
        listening = (
            "listen_addresses = '127.0.0.1'\n"
            "unix_socket_directories = ''\n"
            "ssl = on\n"
            f"ssl_cert_file = {literal(tls.certificate)}\n"
            f"ssl_key_file = {literal(tls.key)}\n")
        access = "hostssl all all 127.0.0.1/32 trust\n"
    else:
        listening = (
            "listen_addresses = ''\n"
            f"unix_socket_directories = {literal(directory)}\n"
            "unix_socket_permissions = 0700\n")
        # Replication too, for a standby that pg_basebackup makes of this server.
        access = "local all all trust\nlocal replication all trust\n"
    # The data goes away with the run, so nothing is worth a sync.
    settings = (
        "\n# Private test server\n"
        + listening +
        f"port = {port}\n"
        "fsync = off\n"
        "synchronous_commit = off\n"
        "full_page_writes = off\n"
        "max_connections = 40\n"
    )
    with open(os.path.join(data, "postgresql.conf"), "a") as out:
        out.write(settings)
    with open(os.path.join(data, "pg_hba.conf"), "w") as out:
        out.write(access)


def private_copy(tls, directory, owner):
    """The certificate and key copied where the server's account alone reads them, as the
    server demands of its key."""
    os.mkdir(directory, 0o700)
    os.chown(directory, owner.uid, owner.gid)
    copies = []
    for source in (tls.certificate, tls.key):
        target = os.path.join(directory, os.path.basename(source))
        shutil.copyfile(source, target)
        os.chmod(target, 0o600)
        os.chown(target, owner.uid, owner.gid)
        copies.append(target)
    return Tls(tls.port, *copies)


def fresh_directory(directory):
    """DIR made anew for a cluster, once whatever ran in it is stopped and removed: its owner,
    and the paths of the cluster's data and of the setup log."""
    owner = Owner()
    remove(directory)
    private_server.make_directory(directory, owner)
    return owner, os.path.join(directory, "data"), os.path.join(directory, "setup.log")


def write_conninfo(directory, connection):
    """Where the tests find the connection string of the cluster in DIR."""
    with open(os.path.join(directory, "conninfo"), "w") as out:
        out.write(connection + "\n")


def start(directory, schema, tls=None):
    directory = os.path.abspath(directory)
    schema = os.path.abspath(schema)
    owner, data, setup_log = fresh_directory(directory)
    server_log = os.path.join(directory, "server.log")
    port = tls.port if tls else port_for(directory)
    address = tls_address(port) if tls else None
    try:
        if tls:
            tls = private_copy(tls, os.path.join(directory, "tls"), owner)
        initdb = [program("initdb"), "-D", data, f"--username={SUPERUSER}", "--auth=trust", "--encoding=UTF8",
                  "--locale=C", "--no-sync"]
        if owner.run(initdb, setup_log, directory) != 0:
            raise RuntimeError("initdb failed")
        configure(data, directory, port, tls)
        if owner.run([program("pg_ctl"), "-D", data, "-l", server_log, "-w", "-t", "60", "start"],
                     setup_log, directory) != 0:
            raise RuntimeError("the server did not start")
        admin = conninfo(directory, database="postgres", user=SUPERUSER, address=address)
        psql(admin, "-c", f"CREATE ROLE {ROLE} LOGIN", "-c", f"CREATE DATABASE {DATABASE} OWNER {ROLE}")
        psql(conninfo(directory, address=address), "-f", schema)
        write_conninfo(directory, conninfo(directory, address=address))
    except (RuntimeError, OSError, subprocess.SubprocessError) as failure:
        return private_server.failed_start("pg_server", failure, directory, [setup_log, server_log], remove)
    print(f"pg_server: serving {DATABASE} on {f'127.0.0.1:{port}' if tls else f'{directory}/.s.PGSQL.{port}'}")
    return 0


def start_standby(directory, primary):
    """A standby of the server in PRIMARY, made with pg_basebackup -R, in DIR with its own
    socket; it follows the primary until promote(DIR). Raises when it cannot be made."""
    directory = os.path.abspath(directory)
    primary = os.path.abspath(primary)
    owner, data, setup_log = fresh_directory(directory)
    backup = [program("pg_basebackup"), "-D", data, "-R", "-X", "stream", "-c", "fast",
              "-h", primary, "-p", str(port_for(primary)), "-U", SUPERUSER]
    if owner.run(backup, setup_log, directory) != 0:
        print_file(setup_log)
        raise RuntimeError("pg_basebackup failed")
    # The primary's settings came along; the standby's own socket and port come after them.
    configure(data, directory, port_for(directory))
    resume(directory)
    write_conninfo(directory, conninfo(directory))


def promote(directory):
    """Makes the standby of DIR a primary; returns once it takes writes."""
    server_command(directory, "-w", "-t", "60", "promote")


def server_command(directory, *args):
    """Runs pg_ctl on the cluster in DIR as its owner; raises when it fails."""
    directory = os.path.abspath(directory)
    data = os.path.join(directory, "data")
    if Owner().run([program("pg_ctl"), "-D", data, *args], os.path.join(directory, "setup.log"), directory) != 0:
        print_file(os.path.join(directory, "server.log"))
        raise RuntimeError(f"pg_ctl {args[-1]} failed on {directory}")


def set_tls(directory, enabled):
    """Makes the TLS server of DIR offer TLS or not, and waits until it does as told."""
    data = os.path.join(os.path.abspath(directory), "data")
    with open(os.path.join(data, "postgresql.conf"), "a") as out:
        out.write(f"ssl = {'on' if enabled else 'off'}\n")
    server_command(directory, "reload")
    with open(os.path.join(os.path.abspath(directory), "conninfo")) as source:
        connection = source.read().strip()
    deadline = time.monotonic() + 30
    while True:
        try:
            psql(connection, "-c", "SELECT 1", timeout=10)
            offered = True
        except subprocess.CalledProcessError as failure:
            offered = "does not support SSL" not in failure.stderr
        if offered == enabled:
            return
        if time.monotonic() > deadline:
            raise RuntimeError(f"the server of {directory} did not turn TLS {'on' if enabled else 'off'}")
        time.sleep(0.1)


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
