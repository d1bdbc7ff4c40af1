"""The tests' own PostgreSQL server: reachable through its socket alone, and started and
stopped cleanly whatever an earlier run left behind."""

import os
import socket
import unittest

import pg_server
import server_helper_tests

HELPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pg_server.py")
SCHEMA = os.path.join(os.environ["KESTRAD_SOURCE_DIR"], "examples/pgsql/kestrad-users.sql")


class FixtureServer(unittest.TestCase):
    def test_only_the_socket_in_its_own_directory_reaches_it(self):
        directory = os.environ["KESTRAD_PGSQL_DIR"]
        port = pg_server.port_for(directory)
        admin = pg_server.conninfo(directory, database="postgres", user=pg_server.SUPERUSER)
        self.assertEqual(pg_server.psql(admin, "-c", "SHOW listen_addresses").stdout, "\n")
        for family, address in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
            with self.subTest(address), socket.socket(family, socket.SOCK_STREAM) as probe:
                with self.assertRaises(OSError):
                    probe.connect((address, port))
        info = os.stat(directory)
        self.assertEqual(info.st_mode & 0o777, 0o700)
        self.assertEqual(info.st_uid, pg_server.Owner().uid)
        self.assertTrue(os.path.exists(os.path.join(directory, f".s.PGSQL.{port}")))


class StartAndStop(server_helper_tests.StartAndStop, unittest.TestCase):
    HELPER = HELPER
    SCHEMA = SCHEMA
    PREFIX = "kestrad-pgsql-test-"
    SYNTAX_ERROR = "ERROR:  syntax error"

    @staticmethod
    def server_pid(directory):
        with open(os.path.join(directory, "data", "postmaster.pid")) as source:
            return int(source.readline())

    @staticmethod
    def users(directory):
        return pg_server.psql(pg_server.conninfo(directory), "-c", "SELECT count(*) FROM kestrad_users").stdout


if __name__ == "__main__":
    unittest.main()
