#!/usr/bin/env python3
"""A private MariaDB server for the tests that need a MySQL or MariaDB database.

    mysql_server.py start DIR SCHEMA   a fresh server in DIR, serving the database "kestrad"
                                       with SCHEMA loaded
    mysql_server.py stop DIR           stops the server that runs in DIR and removes DIR

The server listens on nothing but a Unix socket inside DIR (skip-networking) and reads no
option file but its own DIR/server.cnf, never the machine's /etc/mysql. Its administrator
"root" logs in through that socket without a password: that is safe only because DIR is
reachable by the test user alone. Root may not run the server, so under root it runs as the
unprivileged "mysql" account, which owns DIR; the test user, root, reaches it anyway.
Two accounts with passwords of their own stand for the tool and the servers of a fleet:
"kestrad" may read and change the users (its option file is DIR/client.cnf) and
"kestrad_reader" may only read them (DIR/reader.cnf); both files have the mode 0600.
Anything left in DIR by an earlier run that was killed is stopped and removed first. A test
of a database that goes away calls halt(DIR), which stops the server and keeps its data,
and resume(DIR).
"""

import os
import secrets
import shutil
import signal
import subprocess
import sys
import time

import private_server
from private_server import print_file

DATABASE = "kestrad"
WRITER = "kestrad"
READER = "kestrad_reader"
SERVER_ACCOUNT = "mysql"
# What each account may do with the table of users.
GRANTS = {WRITER: "SELECT, INSERT, UPDATE, DELETE", READER: "SELECT"}
OPTION_FILES = {WRITER: "client.cnf", READER: "reader.cnf"}


def program(name):
    found = shutil.which(name) or shutil.which(name, path="/usr/sbin:/usr/bin")
    if not found:
        raise RuntimeError(f"no {name} found: install the mariadb-server package")
    return found


def socket_path(directory):
    return os.path.join(os.path.abspath(directory), "mysqld.sock")


def option_file(directory, account=WRITER):
    """The option file that gives an account's connection to the server of DIR."""
    return os.path.join(os.path.abspath(directory), OPTION_FILES[account])


def test_option_file():
    """The option file of the server that the fixture started for this build."""
    return option_file(os.environ["KESTRAD_MYSQL_DIR"])


def clean_environment():
    """No MYSQL* variable of the caller (MYSQL_PWD, MYSQL_UNIX_PORT, ...) may steer the server
    or the clients elsewhere."""
    return private_server.clean_environment(["MYSQL", "MARIADB"])


def mariadb(directory, *args, stdin=None, database=DATABASE, timeout=60):
    """Runs the mariadb client as the server's administrator; stops at the first error."""
    return subprocess.run(
        [program("mariadb"), "--no-defaults", f"--socket={socket_path(directory)}", "--user=root", "--batch",
         "--skip-column-names", "--raw", database, *args],
        input=stdin, capture_output=True, text=True, env=clean_environment(), timeout=timeout, check=True)


def sql_text(value):
    """A value as a quoted string of SQL (for the few statements that cannot bind one)."""
    return "'" + value.replace("\\", "\\\\").replace("'", "\\'") + "'"


def write_private(path, text):
    """A file readable by its owner alone from the start: it holds a password."""
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(descriptor, "w") as out:
        out.write(text)


def configure(directory, extra=""):
    data = os.path.join(directory, "data")
    # The data goes away with the run, so nothing is worth a sync.
    settings = (
        "[mariadbd]\n"
        f"datadir = {data}\n"
        f"socket = {socket_path(directory)}\n"
        f"pid-file = {directory}/mariadbd.pid\n"
        f"log-error = {directory}/server.log\n"
        "skip-networking\n"
        "skip-name-resolve\n"
        "innodb_buffer_pool_size = 64M\n"
        "innodb_log_file_size = 16M\n"
        "innodb_flush_log_at_trx_commit = 0\n"
        "innodb_doublewrite = 0\n"
        "innodb_flush_method = nosync\n"
        "max_connections = 100\n"
        + extra
    )
    path = os.path.join(directory, "server.cnf")
    with open(path, "w") as out:
        out.write(settings)
    return path


class Owner(private_server.Owner):
    """Who runs the server: ourselves, or the unprivileged "mysql" account under root."""

    def __init__(self):
        super().__init__(SERVER_ACCOUNT)


def answering(directory):
    try:
        mariadb(directory, "-e", "SELECT 1", database="mysql", timeout=10)
        return True
    except subprocess.SubprocessError:
        return False


def launch(directory):
    """Starts the server of DIR on its data and waits until it answers."""
    if Owner().detach([program("mariadbd"), f"--defaults-file={directory}/server.cnf"],
                      os.path.join(directory, "setup.log"), directory, clean_environment()) != 0:
        raise RuntimeError("the server could not be started")
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if os.path.exists(socket_path(directory)) and answering(directory):
            return
        pid = private_server.read_pid(os.path.join(directory, "mariadbd.pid"))
        if pid is not None and not private_server.running(pid):
            raise RuntimeError("the server ended at start")
        time.sleep(0.1)
    raise RuntimeError("the server did not answer within 60 s")


def stop_server(directory):
    """Stops the server of DIR; a server of a killed run included. The normal shutdown first."""
    private_server.stop_server(os.path.join(directory, "mariadbd.pid"), os.path.join(directory, "data"),
                               [(signal.SIGTERM, 60), (signal.SIGKILL, 10)])


def remove(directory):
    """Stops whatever runs in the directory and removes it; a symbolic link is only unlinked."""
    private_server.remove(directory, SERVER_ACCOUNT, stop_server)


def create_accounts(directory):
    statements = []
    for account, grant in GRANTS.items():
        password = secrets.token_hex(16)
        statements.append(f"CREATE USER {sql_text(account)}@'localhost' IDENTIFIED BY {sql_text(password)};")
        statements.append(f"GRANT {grant} ON {DATABASE}.kestrad_users TO {sql_text(account)}@'localhost';")
        write_private(option_file(directory, account), (
            "[client]\n"
            f"socket = {socket_path(directory)}\n"
            f"user = {account}\n"
            f"password = {password}\n"
            f"database = {DATABASE}\n"))
    mariadb(directory, stdin="\n".join(statements) + "\n")


def start(directory, schema, settings=""):
    """A fresh server in DIR with SCHEMA loaded; `settings` are lines added to its
    configuration. 0 when it serves, 1 after the reason on standard error."""
    directory = os.path.abspath(directory)
    schema = os.path.abspath(schema)
    owner = Owner()
    remove(directory)
    private_server.make_directory(directory, owner)
    setup_log = os.path.join(directory, "setup.log")
    server_log = os.path.join(directory, "server.log")
    try:
        defaults = configure(directory, settings)
        install = [program("mariadb-install-db"), f"--defaults-file={defaults}", "--auth-root-authentication-method=normal",
                   "--skip-test-db", "--skip-name-resolve"]
        if owner.run(install, setup_log, directory, clean_environment()) != 0:
            raise RuntimeError("mariadb-install-db failed")
        launch(directory)
        mariadb(directory, "-e", f"CREATE DATABASE {DATABASE}", database="mysql")
        with open(schema) as source:
            mariadb(directory, stdin=source.read())
        create_accounts(directory)
    except (RuntimeError, OSError, subprocess.SubprocessError) as failure:
        return private_server.failed_start("mysql_server", failure, directory, [setup_log, server_log], remove)
    print(f"mysql_server: serving {DATABASE} on {socket_path(directory)}")
    return 0


def halt(directory):
    """Stops the server of DIR as an administrator would (sessions are ended, the data
    kept); it accepts no connection until resume(DIR)."""
    directory = os.path.abspath(directory)
    stop_server(directory)
    if os.path.exists(socket_path(directory)):
        print_file(os.path.join(directory, "server.log"))
        raise RuntimeError(f"the server of {directory} did not stop")


def resume(directory):
    """Starts the halted server of DIR again on the same socket, with the same data."""
    launch(os.path.abspath(directory))


def main(argv):
    return private_server.main(argv, "mysql_server", start, remove)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
