"""Fail-over of the "pgsql" method: a primary and a standby made from it with
pg_basebackup -R, both of this test's own, reached through one host list with
target_session_attrs=read-write. The primary stops, the standby is promoted a while later;
a long-running process that loaded the method once answers again without a restart, the
tool never writes to the standby, and the outage leaves a short log."""

import os
import re
import subprocess
import tempfile
import time
import unittest

import pg_server
from kestrad_e2e import SandboxTest, read_until

SCHEMA = os.path.join(os.environ["KESTRAD_SOURCE_DIR"], "examples/pgsql/kestrad-users.sql")
ALICE = ("alice", "staff", "/home/alice", "$1$abcdefgh$x")
# Longer than the interval between two lines of one outage (10 s), so that one such line
# comes, and long enough that pauses which kept doubling past their cap of 2 s would leave
# the promotion unnoticed for many seconds.
OUTAGE = 16
# The longest pause between two attempts is 2 s; the answers come back well within this.
RESUMED_WITHIN = 4


def rows(conninfo):
    out = pg_server.psql(conninfo, "-F", "\x1f", "-c",
                         "SELECT name, groupname, home, hash FROM kestrad_users ORDER BY name").stdout
    return [tuple(line.split("\x1f")) for line in out.splitlines()]


class FailOver(SandboxTest):

    @classmethod
    def setUpClass(cls):
        # Under /tmp itself, which the servers' account can reach under root.
        cls.primary = tempfile.mkdtemp(prefix="kestrad-pgsql-primary-", dir="/tmp")
        cls.standby = tempfile.mkdtemp(prefix="kestrad-pgsql-standby-", dir="/tmp")
        if pg_server.start(cls.primary, SCHEMA) != 0:
            raise AssertionError("the primary did not start")
        pg_server.psql(pg_server.conninfo(cls.primary), "-c",
                       "INSERT INTO kestrad_users VALUES ('{}', '{}', '{}', '{}')".format(*ALICE))
        pg_server.start_standby(cls.standby, cls.primary)
        deadline = time.monotonic() + 60
        while rows(pg_server.conninfo(cls.standby)) != [ALICE]:
            if time.monotonic() > deadline:
                raise AssertionError("the standby never showed alice")
            time.sleep(0.1)

    @classmethod
    def tearDownClass(cls):
        pg_server.remove(cls.standby)
        pg_server.remove(cls.primary)

    def conninfo(self):
        return (f"host={self.primary},{self.standby} "
                f"port={pg_server.port_for(self.primary)},{pg_server.port_for(self.standby)} "
                "dbname=kestrad user=kestrad target_session_attrs=read-write")

    def config(self, mapped):
        return self.conf(("VirtualUserMapping nobody\n" if mapped else "") +
                         f"VirtualUserAuthMethod pgsql\nVirtualUserAuthConfig {self.conninfo()}\n",
                         name=f"kestrad-{mapped}.conf")

    def test_a_running_process_follows_the_promotion_and_nothing_is_written_to_the_standby(self):
        loop_log = self.box.file("loop-syslog.txt")
        loop = subprocess.Popen([os.environ["KESTRAD_LOOKUP_LOOP"], self.conninfo(), "alice", "50"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=self.box.path,
                                env=self.box.environment({"KESTRAD_SYSLOG_FILE": loop_log}),
                                start_new_session=True)
        self.addCleanup(loop.kill)
        read_until(loop.stdout, "ready\n")
        time.sleep(1)
        pg_server.halt(self.primary)
        stopped = time.monotonic()

        # No primary: the tool's changes fail, and the standby stays as it was.
        added = self.box.run("-s", self.config(mapped=False), "-a", "carol", stdin="staff\n/home/carol\npw\npw\n")
        self.assertEqual((added.stdout, added.status), ("Group name: Home: Failed to add user.\n", 255))
        self.assertEqual(len(added.log), 2, added.log)
        for line in added.log:
            self.assertRegex(line, r"^PQconnectdbParams: .*session is read-only")
        loaded = self.box.run("-s", self.config(mapped=True), "-d", "alice")
        self.assertEqual(loaded.status, 1)
        self.assertEqual(rows(pg_server.conninfo(self.standby)), [ALICE])

        time.sleep(max(0, stopped + OUTAGE - time.monotonic()))
        promoting = time.monotonic()
        pg_server.promote(self.standby)
        promoted = time.monotonic()
        time.sleep(RESUMED_WITHIN + 1)
        loop.stdin.close()
        answers = [line.split(" ", 1) for line in loop.stdout.read().decode().splitlines()]
        self.assertEqual(loop.wait(timeout=30), 0)
        answers = [(float(at), home) for at, home in answers]

        self.assertEqual(sorted({home for _, home in answers}), ["(none)", "/home/alice"])
        before = [home for at, home in answers if at < stopped - 0.5]
        self.assertGreater(len(before), 5)
        self.assertEqual(set(before), {"/home/alice"})
        # Nobody is found while there is no primary; the running process never restarted.
        self.assertEqual({home for at, home in answers if stopped <= at < promoting}, {"(none)"})
        resumed = min((at for at, home in answers if at >= promoting and home == "/home/alice"), default=None)
        self.assertIsNotNone(resumed, "no answer after the promotion")
        self.assertLess(resumed - promoted, RESUMED_WITHIN)
        self.assertEqual({home for at, home in answers if at >= resumed}, {"/home/alice"})

        # One line when the outage began, one for each 10 s it lasted, one when it ended,
        # which counts every lookup that found nobody.
        with open(loop_log) as source:
            log = [line.partition("\t")[2] for line in source.read().splitlines()]
        self.assertEqual(len(log), 3, log)
        self.assertRegex(log[0], r"^(PQreset|PQsendQueryParams\(kestrad_find_entry\)): ")
        self.assertRegex(log[1], r"^pgsql: no database for 1\d s, \d+ requests refused in the last 1\d s; "
                                 r"last attempt: PQreset: .*session is read-only")
        ended = re.fullmatch(r"pgsql: database answering again after (\d+) s, (\d+) requests refused in all", log[2])
        self.assertIsNotNone(ended, log[2])
        self.assertEqual(int(ended.group(2)), sum(1 for _, home in answers if home == "(none)"))

        # The promoted standby takes the tool's changes.
        added = self.box.run("-s", self.config(mapped=True), "-a", "carol", stdin="staff\n/home/carol\npw\npw\n")
        self.assertEqual((added.stdout, added.status, added.log), ("Group name: Home: User [carol] is add.\n", 0, []))
        self.assertEqual([row[0] for row in rows(pg_server.conninfo(self.standby))], ["alice", "carol"])


if __name__ == "__main__":
    unittest.main()
