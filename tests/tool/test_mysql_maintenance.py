"""-a, -e and -d with the "mysql" method: the real binary on the private MariaDB server
that the test fixture started, with the rows looked at through the mariadb client behind
the tool's back; and on a server of the test's own, which it stops before and during a run."""

import subprocess
import time
import unittest

import mysql_server
from kestrad_e2e import binary, read_until
from tool import table_maintenance
from tool.table_maintenance import ALICE, ANSWERS
from user_tables import MysqlTable


class TableTest(table_maintenance.TableTest):
    Table = MysqlTable


class TableMaintenance(table_maintenance.Maintenance, TableTest):

    def test_a_name_that_is_no_text_is_stored_byte_for_byte(self):
        # A text user line may hold any byte but the separators; so may a row.
        name = "b\udce9b"  # the byte 0xe9 alone, no UTF-8
        added = self.box.run("-s", self.config(), "-a", name, stdin=b"staff\n/home/b\xe9b\npw\npw\n")
        self.assertEqual((added.stdout, added.status, added.log), (f"Group name: Home: User [{name}] is add.\n", 0, []))
        rows = self.rows()
        self.assertEqual(rows[0], ALICE)
        self.assert_row(rows[1], name, "staff", "/home/b\udce9b", "pw")
        # The same bytes as UTF-8 (é) are another name.
        self.assertEqual(self.tool("-d", "b\u00e9b").stdout, "User [b\u00e9b] does not exist.\n\n")
        deleted = self.tool("-d", name)
        self.assertEqual((deleted.stdout, deleted.status), ("", 0))
        self.assertEqual(self.rows(), [ALICE])


class ManyTools(table_maintenance.ManyTools, TableTest):
    pass


class ServerThatGoesAway(table_maintenance.ServerThatGoesAway, TableTest):
    pass


class OptionFiles(TableTest):
    """What the option file gives the tool, and what it must not give away."""

    def option_file(self, text):
        return self.box.write("wrong.cnf", text, mode=0o600)

    def test_a_wrong_password_fails_the_load_with_the_servers_reason_and_not_the_password(self):
        with open(self.db.config()) as source:
            settings = source.read()
        password = next(line.split(" = ", 1)[1] for line in settings.splitlines() if line.startswith("password"))
        wrong = self.option_file(settings.replace(password, password[::-1] + "x"))
        config = self.conf(f"VirtualUserMapping nobody\nVirtualUserAuthMethod mysql\nVirtualUserAuthConfig {wrong}\n")
        for args in (["-g", "alice"], ["-a", "bob"], ["-e", "alice"], ["-d", "alice"]):
            with self.subTest(args=args):
                result = self.box.run("-s", config, *args, stdin=ANSWERS)
                self.assertEqual((result.stdout, result.status),
                                 (f"Failed to parse config file {config}\nPlease check syslog for detail.\n\n", 1))
                self.assertEqual(result.log, ["mysql_real_connect: Access denied for user 'kestrad'@'localhost' "
                                              "(using password: YES)"])
                self.assertNotIn(password[::-1] + "x", result.stdout + result.stderr + "".join(result.log))
        self.assertEqual(self.rows(), [ALICE])

    def test_an_option_file_that_cannot_be_read_connects_nowhere(self):
        # The client library would read it as empty and try the server of its defaults.
        missing = self.box.file("missing.cnf")
        config = self.conf(f"VirtualUserMapping nobody\nVirtualUserAuthMethod mysql\nVirtualUserAuthConfig {missing}\n")
        result = self.box.run("-s", config, "-g", "alice")
        self.assertEqual((result.stdout, result.status),
                         (f"Failed to parse config file {config}\nPlease check syslog for detail.\n\n", 1))
        self.assertEqual(result.log, [f"open({missing}): No such file or directory"])


class ReadingAccount(table_maintenance.ReadingAccount, TableTest):
    pass


class Locks(TableTest):
    """A row or the table locked by another session, as a long maintenance would hold it."""

    def hold(self, statements):
        """An administrator's session that has run the statements, the last of which prints
        "locked", and holds what they took for as long as its client runs."""
        holder = subprocess.Popen(
            [mysql_server.program("mariadb"), "--no-defaults", f"--socket={self.db.socket()}", "--user=root",
             "--batch", "--unbuffered", "kestrad"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            env=mysql_server.clean_environment(), text=True)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.kill)
        holder.stdin.write(statements)
        holder.stdin.flush()
        read_until(holder.stdout, "\nlocked\n")
        return holder

    def test_a_locked_row_ends_the_edit_within_the_bound_and_changes_nothing(self):
        holder = self.hold("BEGIN;\nSELECT 'locked' FROM kestrad_users WHERE name = 'alice' FOR UPDATE;\n")
        process = subprocess.Popen([binary(), "-s", self.config(), "-e", "alice"], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=self.box.path,
                                   env=self.box.environment(), start_new_session=True)
        self.addCleanup(process.kill)
        started = time.monotonic()
        output, _ = process.communicate(ANSWERS.encode(), timeout=60)
        waited = time.monotonic() - started
        holder.stdin.write("ROLLBACK;\n")
        holder.stdin.close()
        holder.wait(timeout=30)
        self.assertEqual((output.decode(), process.returncode), ("Group name: Home: Failed to update user.\n", 255))
        self.assertEqual(self.box.take_log(), ["mysql_stmt_execute(kestrad_update_user): Lock wait timeout exceeded; "
                                               "try restarting transaction"])
        # The server's own wait ends first; without any bound the edit would wait for ever.
        self.assertLess(waited, 20)
        self.assertEqual(self.rows(), [ALICE])

    def test_a_locked_table_ends_a_lookup_within_the_bound_and_works_again_once_free(self):
        # LOCK TABLES ... WRITE, as a maintenance holds it: every other session waits.
        holder = self.hold("LOCK TABLES kestrad_users WRITE;\nSELECT 'locked';\n")
        # The server's own wait ends first; without any bound the run would wait for ever.
        self.assert_lookups_end_on_a_locked_table(
            lambda statement: rf"mysql_stmt_\w+\({statement}\): Lock wait timeout exceeded; try restarting transaction")
        holder.stdin.write("UNLOCK TABLES;\n")
        holder.stdin.close()
        holder.wait(timeout=30)
        self.assertEqual(self.rows(), [ALICE])
        again = self.tool("-g", "alice")
        self.assertEqual((again.status, again.log), (0, []))
        self.assertIn("Login              : alice\n", again.stdout)


if __name__ == "__main__":
    unittest.main()
