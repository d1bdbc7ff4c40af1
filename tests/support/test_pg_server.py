"""The tests' own PostgreSQL server and the PgBouncer in front of it: reachable through their
sockets alone, and started and stopped cleanly whatever an earlier run left behind."""

import os
import socket
import unittest

import pg_pooler
import pg_server
import private_server
import server_helper_tests

HELPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pg_server.py")
SCHEMA = os.path.join(os.environ["KESTRAD_SOURCE_DIR"], "examples/pgsql/kestrad-users.sql")


class SocketAlone:
    def assert_reached_through_its_directory_alone(self, directory):
        """Nothing listens on the loopback addresses at the port that names the socket in
        DIR, and DIR is the server account's, which only it (and root) may enter."""
        port = pg_server.port_for(directory)
        for family, address in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
            with self.subTest(address), socket.socket(family, socket.SOCK_STREAM) as probe:
                with self.assertRaises(OSError):
                    probe.connect((address, port))
        info = os.stat(directory)
        self.assertEqual(info.st_mode & 0o777, 0o700)
        self.assertEqual(info.st_uid, pg_server.Owner().uid)


class FixtureServer(SocketAlone, unittest.TestCase):
    def test_only_the_socket_in_its_own_directory_reaches_it(self):
        directory = os.environ["KESTRAD_PGSQL_DIR"]
        admin = pg_server.conninfo(directory, database="postgres", user=pg_server.SUPERUSER)
        self.assertEqual(pg_server.psql(admin, "-c", "SHOW listen_addresses").stdout, "\n")
        self.assert_reached_through_its_directory_alone(directory)
        self.assertTrue(os.path.exists(os.path.join(directory, f".s.PGSQL.{pg_server.port_for(directory)}")))


class FixturePooler(SocketAlone, unittest.TestCase):
    def test_only_its_socket_reaches_it_and_sessions_take_turns(self):
        directory = pg_pooler.directory_of(os.environ["KESTRAD_PGSQL_DIR"])
        self.assert_reached_through_its_directory_alone(directory)
        # One client's consecutive transactions run on both server sessions (a test that
        # ended the server's sessions leaves the pooler a moment to open them again).
        self.assertIsNone(pg_pooler.sessions_in_turn(pg_pooler.pooler_conninfo(), seconds=10))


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

    def test_a_pooler_left_running_goes_with_its_server(self):
        started = self.helper("start", self.directory, SCHEMA)
        self.assertEqual(started.returncode, 0, started.stderr)
        pooler = pg_pooler.start(self.directory)
        working = private_server.processes_under(pooler)
        self.assertNotEqual(working, [])
        self.assertEqual(pg_server.psql(pg_pooler.conninfo(self.directory), "-c", "SELECT 1").stdout, "1\n")
        stopped = self.helper("stop", self.directory)
        self.assertEqual(stopped.returncode, 0, stopped.stderr)
        self.assertEqual([pid for pid in working if private_server.running(pid)], [])
        self.assertFalse(os.path.lexists(self.directory))


if __name__ == "__main__":
    unittest.main()
