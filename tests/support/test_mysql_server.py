"""The tests' own MariaDB server: reachable through its socket alone, reading no option file
of the machine, with a password for each account in a file only its owner reads, and
started and stopped cleanly whatever an earlier run left behind."""

import os
import socket
import stat
import subprocess
import sys
import tempfile
import unittest

import mysql_server
import private_server

HELPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mysql_server.py")
SCHEMA = os.path.join(os.environ["KESTRAD_SOURCE_DIR"], "examples/mysql/kestrad-users.sql")


def helper(*args):
    return subprocess.run([sys.executable, HELPER, *args], capture_output=True, text=True, timeout=300)


def processes_working_in(directory):
    return private_server.processes_in(os.path.join(directory, "data"))


def server_pid(directory):
    with open(os.path.join(directory, "mariadbd.pid")) as source:
        return int(source.readline())


class FixtureServer(unittest.TestCase):
    def setUp(self):
        self.directory = os.environ["KESTRAD_MYSQL_DIR"]

    def variable(self, name):
        return mysql_server.mariadb(self.directory, "-e", f"SELECT @@{name}").stdout.strip()

    def test_only_the_socket_in_its_own_directory_reaches_it(self):
        self.assertEqual(self.variable("skip_networking"), "1")
        self.assertEqual(self.variable("socket"), mysql_server.socket_path(self.directory))
        for family, address in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
            with self.subTest(address), socket.socket(family, socket.SOCK_STREAM) as probe:
                with self.assertRaises(OSError):
                    probe.connect((address, 3306))
        info = os.stat(self.directory)
        self.assertEqual(info.st_mode & 0o777, 0o700)
        self.assertEqual(info.st_uid, mysql_server.Owner().uid)

    def test_it_runs_unprivileged_on_its_own_option_file(self):
        pid = server_pid(self.directory)
        with open(f"/proc/{pid}/status") as source:
            uids = next(line for line in source if line.startswith("Uid:")).split()[1:]
        self.assertEqual({int(uid) for uid in uids}, {mysql_server.Owner().uid})
        with open(f"/proc/{pid}/cmdline", "rb") as source:
            arguments = source.read().split(b"\0")
        self.assertIn(f"--defaults-file={self.directory}/server.cnf".encode(), arguments)

    def test_each_account_has_a_password_in_a_file_of_its_own(self):
        for account, grants in ((mysql_server.WRITER, {"SELECT", "INSERT", "UPDATE", "DELETE"}),
                                (mysql_server.READER, {"SELECT"})):
            with self.subTest(account):
                path = mysql_server.option_file(self.directory, account)
                info = os.stat(path)
                self.assertEqual((stat.S_IMODE(info.st_mode), info.st_uid), (0o600, os.geteuid()))
                with open(path) as source:
                    settings = dict(line.split(" = ", 1) for line in source.read().splitlines()[1:])
                self.assertEqual(settings["user"], account)
                self.assertGreaterEqual(len(settings["password"]), 32)
                shown = mysql_server.mariadb(self.directory, "-e", f"SHOW GRANTS FOR '{account}'@'localhost'").stdout
                self.assertIn("IDENTIFIED BY PASSWORD", shown)
                table_grant = next(line for line in shown.splitlines() if "`kestrad_users`" in line)
                self.assertEqual({word.strip(",") for word in table_grant.split(" ON ")[0].split()[1:]}, grants)


class StartAndStop(unittest.TestCase):
    def setUp(self):
        # Under /tmp itself, which the server's account can reach; start makes it anew.
        self.directory = tempfile.mkdtemp(prefix="kestrad-mysql-test-", dir="/tmp")
        self.addCleanup(helper, "stop", self.directory)

    def test_what_a_killed_run_left_is_cleared_away(self):
        # The test run was killed before its cleanup: the server goes on, or died with it.
        for name, signal_number in (("server still running", None), ("server killed too", 9)):
            with self.subTest(name):
                started = helper("start", self.directory, SCHEMA)
                self.assertEqual(started.returncode, 0, started.stderr)
                server = server_pid(self.directory)
                self.assertIn(server, processes_working_in(self.directory))
                if signal_number is not None:
                    os.kill(server, signal_number)
                started = helper("start", self.directory, SCHEMA)
                self.assertEqual(started.returncode, 0, started.stderr)
                self.assertFalse(private_server.running(server))
                self.assertEqual(mysql_server.mariadb(self.directory, "-e",
                                                      "SELECT COUNT(*) FROM kestrad_users").stdout, "0\n")
                stopped = helper("stop", self.directory)
                self.assertEqual(stopped.returncode, 0, stopped.stderr)
                self.assertFalse(os.path.lexists(self.directory))
                self.assertEqual(processes_working_in(self.directory), [])

    def test_a_failed_start_shows_the_server_log_and_leaves_nothing(self):
        bad = os.path.join(self.directory + "-schema.sql")
        self.addCleanup(os.unlink, bad)
        with open(bad, "w") as out:
            out.write("CREATE TABLE kestrad_users (;\n")
        started = helper("start", self.directory, bad)
        self.assertEqual(started.returncode, 1)
        self.assertIn("ERROR 1064 (42000) at line 1: You have an error in your SQL syntax", started.stderr)
        self.assertIn(f"----- {self.directory}/server.log", started.stderr)
        self.assertFalse(os.path.lexists(self.directory))

    def test_a_directory_of_somebody_else_is_left_alone(self):
        if os.geteuid() != 0:
            self.skipTest("only root can give the directory away")
        os.chown(self.directory, 65534, 65534)
        self.addCleanup(os.chown, self.directory, 0, 0)
        stopped = helper("stop", self.directory)
        self.assertEqual(stopped.returncode, 1)
        self.assertIn("left alone", stopped.stderr)
        self.assertTrue(os.path.isdir(self.directory))


if __name__ == "__main__":
    unittest.main()
