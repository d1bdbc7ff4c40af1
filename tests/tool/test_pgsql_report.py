"""The status report of kestrad-user -g for virtual users kept in PostgreSQL, on the real
binary and the private server that the test fixture started: the home and the group come
from the user's row."""

import os
import subprocess
import threading
import unittest

import pg_pooler
import pg_server
from kestrad_e2e import SandboxTest, binary
from tool.test_report import body, header, share, smb

NORMAL = "Mode               : normal"


class TableTest(SandboxTest):
    """alice and bob in the table of the fixture's server, shares for their groups."""

    def setUp(self):
        super().setUp()
        self.conninfo = pg_server.test_conninfo()
        box = self.box.path
        for d in ("virt/alice", "virt/bob", "srv/pub", "srv/docs"):
            self.box.mkdir(d)
        # Variables keep the values out of the statement text, whatever the sandbox is called.
        pg_server.psql(self.conninfo, "-v", f"box={box}", stdin=(
            "DELETE FROM kestrad_users;\n"
            "INSERT INTO kestrad_users VALUES ('alice', 'staff', :'box' || '/virt/alice', '$1$abcdefgh$x');\n"
            "INSERT INTO kestrad_users VALUES ('bob', 'guests', :'box' || '/virt/bob', '$1$abcdefgh$x');\n"))
        self.shares = self.box.write("shares.conf", (
            "[pub]\npath = {box}/srv/pub\nrw = @staff\nro = @guests\n"
            "[homes]\n"
            "[docs]\npath = {box}/srv/docs\nro = @staff\n").format(box=box))

    def conf_text(self, method="pgsql", conninfo=None, extra=""):
        return (f"VirtualUserMapping nobody\nVirtualUserAuthMethod {method}\n"
                f"VirtualUserAuthConfig {conninfo or self.conninfo}\nShareConfPath {self.shares}\n"
                "MaxDownloadRate @staff 100\n" + extra)

    def report(self, name, **conf):
        return self.box.run("-s", self.conf(self.conf_text(**conf)), "-g", name)


class TableUsers(TableTest):

    def test_home_and_groups_come_from_the_row(self):
        box = self.box.path
        cases = [
            ("alice in smb mode", "alice", "pgsql", "DefaultMode smb\n", body(
                "alice", "nobody", f"{box}/virt/alice",
                smb(share("pub", f"{box}/srv/pub"), share("home", f"{box}/virt/alice"),
                    share("docs", f"{box}/srv/docs", writeable=False)),
                down="100 KB/s ")),
            ("bob in smb mode", "bob", "pgsql", "DefaultMode smb\n", body(
                "bob", "nobody", f"{box}/virt/bob",
                smb(share("pub", f"{box}/srv/pub", writeable=False),
                    share("home", f"{box}/virt/bob")))),
            ("the method named in any case", "alice", "PgSQL", "", body(
                "alice", "nobody", f"{box}/virt/alice", NORMAL, down="100 KB/s ")),
        ]
        for name, user, method, extra, expected in cases:
            with self.subTest(name):
                result = self.report(user, method=method, extra=extra)
                self.assertEqual(result.stdout, header(method) + expected + "\n")
                self.assertEqual((result.status, result.stderr, result.log), (0, "", []))

    def test_a_changed_row_is_seen_by_the_next_run(self):
        pg_server.psql(self.conninfo, "-c", "UPDATE kestrad_users SET groupname = 'guests' WHERE name = 'alice'")
        result = self.report("alice")
        self.assertEqual(result.stdout, header("pgsql") + body(
            "alice", "nobody", f"{self.box.path}/virt/alice", NORMAL) + "\n")
        self.assertEqual(result.status, 0)

    def test_unknown_user(self):
        for name in ("zed", "Alice", "alice' OR 'a'='a"):
            with self.subTest(name):
                result = self.report(name, extra="DefaultMode smb\n")
                self.assertEqual(result.stdout, header("pgsql") + f"User [{name}] does not exist.\n")
                self.assertEqual((result.status, result.log), (255, []))

    def test_a_database_that_cannot_be_reached_fails_the_load(self):
        stopped = self.box.mkdir("stopped")
        cases = [
            ("no server on the socket", f"host={stopped} port=5432 dbname=kestrad",
             f"PQconnectdbParams: connection to server on socket \"{stopped}/.s.PGSQL.5432\" failed: "
             "No such file or directory Is the server running locally and accepting connections on that socket?"),
            ("no such database", self.conninfo + " dbname=nosuchdb",
             "PQconnectdbParams: connection to server on socket \"{}/.s.PGSQL.{}\" failed: "
             "FATAL:  database \"nosuchdb\" does not exist".format(
                 os.environ["KESTRAD_PGSQL_DIR"], pg_server.port_for(os.environ["KESTRAD_PGSQL_DIR"]))),
        ]
        for name, conninfo, logged in cases:
            with self.subTest(name):
                conf = self.conf(self.conf_text(conninfo=conninfo))
                result = self.box.run("-s", conf, "-g", "alice")
                self.assertEqual(result.stdout,
                                 f"Failed to parse config file {conf}\nPlease check syslog for detail.\n\n")
                self.assertEqual((result.status, result.stderr), (1, ""))
                self.assertEqual(result.log, [logged])


class ReportsThroughThePooler(TableTest):
    """Many servers asking at once through the PgBouncer in transaction mode that the fixture
    puts in front of its server, with two server sessions for them all."""

    def test_twelve_tools_at_once_answer_as_the_database_does(self):
        names = [f"u{index:02d}" for index in range(12)]
        for name in names:
            self.box.mkdir(f"virt/{name}")
        pg_server.psql(self.conninfo, "-v", f"box={self.box.path}", stdin="".join(
            f"INSERT INTO kestrad_users VALUES ('{name}', 'staff', :'box' || '/virt/{name}', '$1$abcdefgh$x');\n"
            for name in names))
        # A server's three lines and nothing else: the report asks for the home alone.
        direct, pooled = (self.conf(f"VirtualUserMapping nobody\nVirtualUserAuthMethod pgsql\n"
                                    f"VirtualUserAuthConfig {conninfo}\n", name=name)
                          for conninfo, name in ((self.conninfo, "direct.conf"),
                                                 (pg_pooler.pooler_conninfo(), "pooled.conf")))
        expected = {}
        for name in names:
            result = self.box.run("-s", direct, "-g", name)
            self.assertEqual((result.status, result.log), (0, []), result.stdout)
            self.assertIn(f"Home               : {self.box.path}/virt/{name}\n", result.stdout)
            expected[name] = result.stdout
        wrong = []

        def ask(name):
            log = self.box.file(f"syslog-{name}.txt")
            for _ in range(10):
                completed = subprocess.run([binary(), "-s", pooled, "-g", name], stdin=subprocess.DEVNULL,
                                           capture_output=True, cwd=self.box.path, timeout=60,
                                           env=self.box.environment({"KESTRAD_SYSLOG_FILE": log}),
                                           start_new_session=True)
                if (completed.stdout.decode(), completed.returncode) != (expected[name], 0):
                    wrong.append((name, completed.returncode, completed.stdout.decode()))
            if os.path.exists(log):
                with open(log) as source:
                    wrong.extend(source.read().splitlines())

        threads = [threading.Thread(target=ask, args=(name,)) for name in names]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual((len(wrong), wrong[:3]), (0, []))


if __name__ == "__main__":
    unittest.main()
