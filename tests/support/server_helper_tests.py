"""What the helper of each private database server is tested for, whichever server it
starts: a start clears away what a killed run left, a failed start shows the server's log
and leaves nothing, and a directory of somebody else is never removed. Each server's test
module mixes StartAndStop into a TestCase and says:

    HELPER        the helper's path (pg_server.py, mysql_server.py)
    SCHEMA        the schema that a start loads
    PREFIX        the prefix of the test's directory under /tmp
    SYNTAX_ERROR  what the server's client says of a schema with a syntax error
    server_pid(directory), users(directory)   the server's main process, and the count of
                                              its table's rows, as text with a newline
"""

import os
import subprocess
import sys
import tempfile

import private_server


class StartAndStop:
    def helper(self, *args):
        return subprocess.run([sys.executable, self.HELPER, *args], capture_output=True, text=True, timeout=300)

    def processes_working_in(self, directory):
        return private_server.processes_in(os.path.join(directory, "data"))

    def setUp(self):
        # Under /tmp itself, which the server's account can reach; start makes it anew.
        self.directory = tempfile.mkdtemp(prefix=self.PREFIX, dir="/tmp")
        self.addCleanup(self.helper, "stop", self.directory)

    def test_what_a_killed_run_left_is_cleared_away(self):
        # The test run was killed before its cleanup: the server goes on, or died with it.
        for name, signal_number in (("server still running", None), ("server killed too", 9)):
            with self.subTest(name):
                started = self.helper("start", self.directory, self.SCHEMA)
                self.assertEqual(started.returncode, 0, started.stderr)
                server = self.server_pid(self.directory)
                self.assertIn(server, self.processes_working_in(self.directory))
                if signal_number is not None:
                    os.kill(server, signal_number)
                started = self.helper("start", self.directory, self.SCHEMA)
                self.assertEqual(started.returncode, 0, started.stderr)
                self.assertFalse(private_server.running(server))
                self.assertEqual(self.users(self.directory), "0\n")
                stopped = self.helper("stop", self.directory)
                self.assertEqual(stopped.returncode, 0, stopped.stderr)
                self.assertFalse(os.path.lexists(self.directory))
                self.assertEqual(self.processes_working_in(self.directory), [])

    def test_a_failed_start_shows_the_server_log_and_leaves_nothing(self):
        bad = os.path.join(self.directory + "-schema.sql")
        self.addCleanup(os.unlink, bad)
        with open(bad, "w") as out:
            out.write("CREATE TABLE kestrad_users (;\n")
        started = self.helper("start", self.directory, bad)
        self.assertEqual(started.returncode, 1)
        self.assertIn(f"----- {self.directory}/server.log", started.stderr)
        self.assertIn(self.SYNTAX_ERROR, started.stderr)
        self.assertFalse(os.path.lexists(self.directory))

    def test_a_directory_of_somebody_else_is_left_alone(self):
        if os.geteuid() != 0:
            self.skipTest("only root can give the directory away")
        os.chown(self.directory, 65534, 65534)
        self.addCleanup(os.chown, self.directory, 0, 0)
        stopped = self.helper("stop", self.directory)
        self.assertEqual(stopped.returncode, 1)
        self.assertIn("left alone", stopped.stderr)
        self.assertTrue(os.path.isdir(self.directory))
