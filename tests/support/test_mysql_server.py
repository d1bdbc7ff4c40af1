"""The tests' own MariaDB server: reachable through its socket alone, reading no option file
of the machine, with a password for each account in a file only its owner reads, and
started and stopped cleanly whatever an earlier run left behind."""

import os
import socket
import stat
import unittest

import mysql_server
import server_helper_tests

HELPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mysql_server.py")
SCHEMA = os.path.join(os.environ["KESTRAD_SOURCE_DIR"], "examples/mysql/kestrad-users.sql")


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


class StartAndStop(server_helper_tests.StartAndStop, unittest.TestCase):
    HELPER = HELPER
    SCHEMA = SCHEMA
    PREFIX = "kestrad-mysql-test-"
    SYNTAX_ERROR = "ERROR 1064 (42000) at line 1: You have an error in your SQL syntax"
    server_pid = staticmethod(server_pid)

    @staticmethod
    def users(directory):
        return mysql_server.mariadb(directory, "-e", "SELECT COUNT(*) FROM kestrad_users").stdout


if __name__ == "__main__":
    unittest.main()
