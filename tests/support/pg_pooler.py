#!/usr/bin/env python3
"""A private PgBouncer in front of a private PostgreSQL server of pg_server.py, as fleets
put one in front of their database: transaction pooling with two server connections, so
that consecutive transactions of one client may run on different server sessions.

    pg_pooler.py start SERVER_DIR   a pooler in SERVER_DIR/pooler for the server of SERVER_DIR
    pg_pooler.py stop SERVER_DIR    stops it and removes SERVER_DIR/pooler

It listens on a Unix socket inside its own 0700 directory and on no TCP address, and lets
every role of the server in without a password (the server trusts local connections
anyway). PgBouncer refuses to run as root, so under root it runs as the server's
unprivileged account, like the server. The tests find its connection string in
SERVER_DIR/pooler/conninfo.
"""

import os
import shutil
import subprocess
import sys
import time

import pg_server
import private_server

POOL_SIZE = 2
# The roles that the tests connect as; PgBouncer lets only the roles in its list in.
ROLES = (pg_server.ROLE, pg_server.SUPERUSER, "kestrad_server", "kestrad_admin")


def directory_of(server_directory):
    return os.path.join(os.path.abspath(server_directory), "pooler")


def conninfo(server_directory, database=pg_server.DATABASE, user=pg_server.ROLE):
    """The pooler's socket takes the place of the server's; the port names the socket file."""
    directory = directory_of(server_directory)
    return pg_server.conninfo(directory, database=database, user=user)


def pooler_conninfo():
    """The connection string of the pooler that the fixture started for this build."""
    with open(os.path.join(directory_of(os.environ["KESTRAD_PGSQL_DIR"]), "conninfo")) as source:
        return source.read().strip()


def configure(directory, server_directory):
    server = os.path.abspath(server_directory)
    with open(os.path.join(directory, "pgbouncer.ini"), "w") as out:
        out.write(
            "[databases]\n"
            f"* = host={server} port={pg_server.port_for(server)}\n"
            "[pgbouncer]\n"
            "listen_addr =\n"
            f"listen_port = {pg_server.port_for(directory)}\n"
            f"unix_socket_dir = {directory}\n"
            "unix_socket_mode = 0700\n"
            "auth_type = trust\n"
            f"auth_file = {directory}/userlist.txt\n"
            "pool_mode = transaction\n"
            f"default_pool_size = {POOL_SIZE}\n"
            # Both sessions stay open and serve the transactions in turn, so that even one
            # client's consecutive statements meet different sessions.
            f"min_pool_size = {POOL_SIZE}\n"
            "server_round_robin = 1\n"
            "max_client_conn = 200\n"
            f"logfile = {directory}/pgbouncer.log\n"
            f"pidfile = {directory}/pgbouncer.pid\n")
    with open(os.path.join(directory, "userlist.txt"), "w") as out:
        out.writelines(f'"{role}" ""\n' for role in ROLES)


def sessions_in_turn(connection, seconds=30):
    """Makes sure that four transactions of one client run on both server sessions of the
    pool: None then, or else what went wrong. The pooler opens a session when a transaction
    finds none free, so two clients that keep one busy at once open both."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            pids = pg_server.psql(connection, *["-c", "SELECT pg_backend_pid()"] * 4, timeout=10).stdout.split()
            if len(set(pids)) == POOL_SIZE:
                return None
            failure = f"the transactions ran on the sessions {pids}"
            busy = [subprocess.Popen([pg_server.program("psql"), "-X", "-q", "-d", connection, "-c",
                                      "SELECT pg_sleep(0.2)"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, env=pg_server.clean_environment())
                    for _ in range(POOL_SIZE)]
            for client in busy:
                client.wait(timeout=30)
        except subprocess.SubprocessError as error:
            failure = getattr(error, "stderr", None) or str(error)
        if time.monotonic() > deadline:
            return failure
        time.sleep(0.1)


def start(server_directory):
    directory = directory_of(server_directory)
    owner = pg_server.Owner()
    stop(server_directory)
    private_server.make_directory(directory, owner)
    configure(directory, server_directory)
    for name in ("pgbouncer.ini", "userlist.txt"):
        os.chown(os.path.join(directory, name), owner.uid, owner.gid)
    # The daemon keeps working in its directory, where stop() finds it.
    if owner.run([shutil.which("pgbouncer") or "/usr/sbin/pgbouncer", "-d", os.path.join(directory, "pgbouncer.ini")],
                 os.path.join(directory, "start.log"), directory) != 0:
        private_server.print_file(os.path.join(directory, "start.log"))
        raise RuntimeError("the pooler did not start")
    # Ready once both server sessions are open and take one client's transactions in turn.
    failure = sessions_in_turn(conninfo(server_directory))
    if failure:
        private_server.print_file(os.path.join(directory, "pgbouncer.log"))
        raise RuntimeError(f"the pooler did not start: {failure}")
    with open(os.path.join(directory, "conninfo"), "w") as out:
        out.write(conninfo(server_directory) + "\n")
    return directory


def stop(server_directory):
    directory = directory_of(server_directory)
    private_server.stop_processes_under(directory)
    shutil.rmtree(directory, ignore_errors=True)


def main(argv):
    try:
        if len(argv) == 3 and argv[1] == "start":
            print(f"pg_pooler: pooling on {start(argv[2])}")
            return 0
        if len(argv) == 3 and argv[1] == "stop":
            stop(argv[2])
            return 0
    except (RuntimeError, OSError, subprocess.SubprocessError) as failure:
        print(f"pg_pooler: {failure}", file=sys.stderr)
        return 1
    print("usage: pg_pooler.py start SERVER_DIR | stop SERVER_DIR", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
