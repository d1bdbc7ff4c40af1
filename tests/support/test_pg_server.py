"""The tests' own PostgreSQL server: reachable through its socket alone, and started and
stopped cleanly whatever an earlier run left behind."""

import os
import socket
import subprocess
import sys
import tempfile
import unittest

import pg_pooler
import pg_server

HELPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pg_server.py")
SCHEMA = os.path.join(os.environ["KESTRAD_SOURCE_DIR"], "examples/pgsql/kestrad-users.sql")


def helper(*args):
    return subprocess.run([sys.executable, HELPER, *args], capture_output=True, text=True, timeout=300)


def processes_working_in(directory):
    return pg_server.processes_in(os.path.join(directory, "data"))


def running(pid):
    """Alive and not a zombie, wherever it works (its directory may be gone)."""
    try:
        with open(f"/proc/{pid}/stat") as source:
            return source.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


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


class FixturePooler(unittest.TestCase):
    def test_only_its_socket_reaches_it_and_sessions_take_turns(self):
        directory = pg_pooler.directory_of(os.environ["KESTRAD_PGSQL_DIR"])
        port = pg_server.port_for(directory)
        for family, address in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
            with self.subTest(address), socket.socket(family, socket.SOCK_STREAM) as probe:
                with self.assertRaises(OSError):
                    probe.connect((address, port))
        info = os.stat(directory)
        self.assertEqual(info.st_mode & 0o777, 0o700)
        self.assertEqual(info.st_uid, pg_server.Owner().uid)
        # One client's consecutive transactions run on both server sessions (a test that
        # ended the server's sessions leaves the pooler a moment to open them again).
        self.assertIsNone(pg_pooler.sessions_in_turn(pg_pooler.pooler_conninfo(), seconds=10))


class StartAndStop(unittest.TestCase):
    def setUp(self):
        # Under /tmp itself, which the server's account can reach; start makes it anew.
        self.directory = tempfile.mkdtemp(prefix="kestrad-pgsql-test-", dir="/tmp")
        self.addCleanup(helper, "stop", self.directory)

    def test_what_a_killed_run_left_is_cleared_away(self):
        # The test run was killed before its cleanup: the server goes on, or died with it.
        for name, signal_number in (("server still running", None), ("server killed too", 9)):
            with self.subTest(name):
                started = helper("start", self.directory, SCHEMA)
                self.assertEqual(started.returncode, 0, started.stderr)
                with open(os.path.join(self.directory, "data", "postmaster.pid")) as source:
                    postmaster = int(source.readline())
                self.assertIn(postmaster, processes_working_in(self.directory))
                if signal_number is not None:
                    os.kill(postmaster, signal_number)
                started = helper("start", self.directory, SCHEMA)
                self.assertEqual(started.returncode, 0, started.stderr)
                self.assertFalse(running(postmaster))
                self.assertEqual(pg_server.psql(pg_server.conninfo(self.directory), "-c",
                                                "SELECT count(*) FROM kestrad_users").stdout, "0\n")
                stopped = helper("stop", self.directory)
                self.assertEqual(stopped.returncode, 0, stopped.stderr)
                self.assertFalse(os.path.lexists(self.directory))
                self.assertEqual(processes_working_in(self.directory), [])

    def test_a_pooler_left_running_goes_with_its_server(self):
        started = helper("start", self.directory, SCHEMA)
        self.assertEqual(started.returncode, 0, started.stderr)
        pooler = pg_pooler.start(self.directory)
        working = pg_server.processes_under(pooler)
        self.assertNotEqual(working, [])
        self.assertEqual(pg_server.psql(pg_pooler.conninfo(self.directory), "-c", "SELECT 1").stdout, "1\n")
        stopped = helper("stop", self.directory)
        self.assertEqual(stopped.returncode, 0, stopped.stderr)
        self.assertEqual([pid for pid in working if running(pid)], [])
        self.assertFalse(os.path.lexists(self.directory))

    def test_a_failed_start_shows_the_server_log_and_leaves_nothing(self):
        bad = os.path.join(self.directory + "-schema.sql")
        self.addCleanup(os.unlink, bad)
        with open(bad, "w") as out:
            out.write("CREATE TABLE kestrad_users (;\n")
        started = helper("start", self.directory, bad)
        self.assertEqual(started.returncode, 1)
        self.assertIn(f"----- {self.directory}/server.log", started.stderr)
        self.assertIn("ERROR:  syntax error", started.stderr)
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
