"""-a, -e and -d with the "pgsql" method: the real binary on the private server that the
test fixture started, with the rows looked at through psql behind the tool's back; through
the PgBouncer in front of it; with the shipped roles; on a table that a long transaction
holds; and on a server of the test's own, which it stops before and during a run."""

import os
import re
import subprocess
import unittest

import pg_server
from kestrad_e2e import read_until
from tool import table_maintenance
from tool.table_maintenance import ALICE
from user_tables import PgsqlTable

ROLES = os.path.join(os.environ["KESTRAD_SOURCE_DIR"], "examples/pgsql/kestrad-roles.sql")


class TableTest(table_maintenance.TableTest):
    Table = PgsqlTable


class TableMaintenance(table_maintenance.Maintenance, TableTest):
    pass


class ManyTools(table_maintenance.ManyTools, TableTest):
    pass


class ThroughThePooler(TableTest):
    """The same actions through the PgBouncer in transaction mode that the fixture puts in
    front of its server, whose two server sessions take the transactions in turn: each
    statement may run on another session than the one before. The rows are set up and
    looked at on the server itself."""

    def table(self):
        return PgsqlTable.pooled()

    test_scripted_add_edit_report_and_delete = table_maintenance.Maintenance.test_scripted_add_edit_report_and_delete
    test_users_that_are_there_or_not_ask_nothing = \
        table_maintenance.Maintenance.test_users_that_are_there_or_not_ask_nothing
    test_a_statement_that_the_server_refuses_changes_nothing = \
        table_maintenance.Maintenance.test_a_statement_that_the_server_refuses_changes_nothing
    test_eight_tools_adding_one_name_at_once = table_maintenance.ManyTools.test_eight_tools_adding_one_name_at_once


class ShippedRoles(table_maintenance.ReadingAccount, TableTest):
    """The roles of the shipped file on the fixture's server: the servers' role reads what a
    login needs and changes nothing; the administrators' role changes the table."""

    @classmethod
    def setUpClass(cls):
        cls.admin = pg_server.test_conninfo() + " user=postgres"
        pg_server.psql(cls.admin, "-f", ROLES)

    @classmethod
    def tearDownClass(cls):
        pg_server.psql(cls.admin, "-c", "DROP OWNED BY kestrad_server, kestrad_admin",
                       "-c", "DROP ROLE kestrad_server, kestrad_admin")

    def test_the_administrators_role_changes_the_table(self):
        self.db = PgsqlTable.as_role("kestrad_admin")
        added = self.tool("-a", "bob", stdin="staff\n/home/bob\nsecret\nsecret\n")
        self.assertEqual((added.stdout, added.status, added.log), ("Group name: Home: User [bob] is add.\n", 0, []))
        edited = self.tool("-e", "bob", stdin="wheel\n/srv/bob\nother\nother\n")
        self.assertEqual((edited.stdout, edited.status, edited.log),
                         ("Group name: Home: User [bob] is update.\n", 0, []))
        rows = self.rows()
        self.assertEqual(rows[0], ALICE)
        self.assert_row(rows[1], "bob", "wheel", "/srv/bob", "other")
        deleted = self.tool("-d", "alice")
        self.assertEqual((deleted.stdout, deleted.status, deleted.log), ("", 0, []))
        self.assertEqual([row[0] for row in self.rows()], ["bob"])


class LockedTable(TableTest):
    """A long maintenance transaction holds the table in ACCESS EXCLUSIVE mode: the server
    accepts the connection and never answers a statement on the table."""

    BOUND = 10

    def lock(self):
        holder = subprocess.Popen([pg_server.program("psql"), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1",
                                   "-d", self.db.conninfo], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=pg_server.clean_environment())
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.kill)
        holder.stdin.write(b"BEGIN;\nLOCK TABLE kestrad_users IN ACCESS EXCLUSIVE MODE;\nSELECT 'locked';\n")
        holder.stdin.flush()
        read_until(holder.stdout, "locked\n")
        return holder

    def test_a_lookup_ends_at_the_bound_and_works_again_once_the_table_is_free(self):
        holder = self.lock()
        self.assert_lookups_end_on_a_locked_table(
            lambda statement: re.escape(f"PQsendQueryParams({statement}): no answer within {self.BOUND} s, cancelled"),
            least=self.BOUND, most=self.BOUND + 5)
        holder.stdin.write(b"ROLLBACK;\n")
        holder.stdin.close()
        holder.wait(timeout=30)
        self.assertEqual(self.rows(), [ALICE])
        report = self.tool("-g", "alice")
        self.assertIn("Home               : /home/alice\n", report.stdout)
        self.assertEqual((report.status, report.log), (0, []))
        deleted = self.tool("-d", "alice")
        self.assertEqual((deleted.stdout, deleted.status, deleted.log), ("", 0, []))
        self.assertEqual(self.rows(), [])


class ServerThatGoesAway(table_maintenance.ServerThatGoesAway, TableTest):
    pass


if __name__ == "__main__":
    unittest.main()
