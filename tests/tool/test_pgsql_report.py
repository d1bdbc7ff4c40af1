"""The status report of kestrad-user -g for virtual users kept in PostgreSQL, on the real
binary and the private server that the test fixture started: the home and the group come
from the user's row; many reports at once through the PgBouncer in front of it."""

import os
import subprocess
import threading
import unittest

import pg_server
from kestrad_e2e import binary
from tool import table_report
from user_tables import PgsqlTable


class TableTest(table_report.TableTest):
    Table = PgsqlTable


class TableUsers(table_report.TableUsers, TableTest):

    def unreachable_cases(self):
        stopped = self.box.mkdir("stopped")
        return [
            ("no server on the socket", f"host={stopped} port=5432 dbname=kestrad",
             f"PQconnectdbParams: connection to server on socket \"{stopped}/.s.PGSQL.5432\" failed: "
             "No such file or directory Is the server running locally and accepting connections on that socket?"),
            ("no such database", self.db.conninfo + " dbname=nosuchdb",
             "PQconnectdbParams: connection to server on socket \"{}/.s.PGSQL.{}\" failed: "
             "FATAL:  database \"nosuchdb\" does not exist".format(
                 os.environ["KESTRAD_PGSQL_DIR"], pg_server.port_for(os.environ["KESTRAD_PGSQL_DIR"]))),
        ]


class ReportsThroughThePooler(TableTest):
    """Many servers asking at once through the PgBouncer in transaction mode that the fixture
    puts in front of its server, with two server sessions for them all."""

    def test_twelve_tools_at_once_answer_as_the_database_does(self):
        names = [f"u{index:02d}" for index in range(12)]
        for name in names:
            self.box.mkdir(f"virt/{name}")
        self.db.put_rows(*((name, "staff", f"{self.box.path}/virt/{name}", "$1$abcdefgh$x") for name in names))
        # A server's three lines and nothing else: the report asks for the home alone.
        direct, pooled = (self.conf(f"VirtualUserMapping nobody\nVirtualUserAuthMethod pgsql\n"
                                    f"VirtualUserAuthConfig {table.config()}\n", name=name)
                          for table, name in ((self.db, "direct.conf"), (PgsqlTable.pooled(), "pooled.conf")))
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
