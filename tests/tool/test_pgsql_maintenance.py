"""-a, -e and -d with the "pgsql" method: the real binary on the private server that the
test fixture started, with the rows looked at through psql behind the tool's back; and on
a server of the test's own, which it stops before and during a run."""

import os
import subprocess
import tempfile
import threading
import time
import unittest

import pg_pooler
import pg_server
from kestrad_e2e import HASH, SandboxTest, binary, md5_crypt, read_until
from kestrad_pty import PtyRun

ALICE = ("alice", "users", "/home/alice", "$1$aaaaaaaa$0123456789012345678901")
INJECTION = "bob'); DROP TABLE kestrad_users;--"
SCHEMA = os.path.join(os.environ["KESTRAD_SOURCE_DIR"], "examples/pgsql/kestrad-users.sql")
ROLES = os.path.join(os.environ["KESTRAD_SOURCE_DIR"], "examples/pgsql/kestrad-roles.sql")
ANSWERS = "staff\n/home/bob\npw\npw\n"
PASSWORD_PROMPTS = "Enter password: Enter password again: "


def table(conninfo):
    """Every row, ordered by name, as (name, group, home, hash)."""
    out = pg_server.psql(conninfo, "-F", "\x1f", "-c",
                         "SELECT name, groupname, home, hash FROM kestrad_users ORDER BY name").stdout
    return [tuple(line.split("\x1f")) for line in out.splitlines()]


def put_rows(conninfo, *rows):
    """Empties the table and writes the rows; variables keep the values out of the text."""
    statements = ["DELETE FROM kestrad_users;"]
    variables = []
    for index, row in enumerate(rows):
        for field, value in zip("nghp", row):
            variables += ["-v", f"{field}{index}={value}"]
        statements.append(f"INSERT INTO kestrad_users VALUES (:'n{index}', :'g{index}', :'h{index}', :'p{index}');")
    pg_server.psql(conninfo, *variables, stdin="\n".join(statements) + "\n")


class TableTest(SandboxTest):
    """A test on the fixture's server, whose table starts with alice alone."""

    conninfo_source = staticmethod(pg_server.test_conninfo)
    # Where the test itself sets the rows up and looks at them: the database, also when the
    # tool goes through a pooler.
    direct_source = None

    def setUp(self):
        super().setUp()
        self.conninfo = self.conninfo_source()
        self.direct = self.direct_source() if self.direct_source else self.conninfo
        put_rows(self.direct, ALICE)

    def config(self, mapped=True, method="pgsql"):
        """With the mapping, the load connects the back-end and the store uses its
        connection; without it, the store connects on its own."""
        return self.conf(("VirtualUserMapping nobody\n" if mapped else "") +
                         f"VirtualUserAuthMethod {method}\nVirtualUserAuthConfig {self.conninfo}\n",
                         name=f"kestrad-{'mapped' if mapped else 'unmapped'}-{method}.conf")

    def tool(self, *args, stdin="", **conf):
        return self.box.run("-s", self.config(**conf), *args, stdin=stdin)

    def rows(self):
        return table(self.direct)

    def assert_row(self, row, name, group, home, password):
        self.assertEqual(row[:3], (name, group, home))
        match = HASH.fullmatch(row[3])
        self.assertIsNotNone(match, row[3])
        self.assertEqual(md5_crypt(password, match.group(1)[3:]), row[3])


class TableMaintenance(TableTest):

    def test_scripted_add_edit_report_and_delete(self):
        for mapped, method in ((True, "pgsql"), (False, "pgsql"), (True, "PgSQL"), (False, "PGSQL")):
            with self.subTest(mapped=mapped, method=method):
                put_rows(self.direct, ALICE)
                added = self.tool("-a", "bob", stdin="staff\n/home/bob\nsecret\nsecret\n", mapped=mapped,
                                  method=method)
                self.assertEqual((added.stdout, added.stderr, added.status, added.log),
                                 ("Group name: Home: User [bob] is add.\n", PASSWORD_PROMPTS, 0, []))
                rows = self.rows()
                self.assertEqual(len(rows), 2)
                self.assertEqual(rows[0], ALICE)
                self.assert_row(rows[1], "bob", "staff", "/home/bob", "secret")

                edited = self.tool("-e", "bob", stdin="  wheel \n/srv/bob\nother\nwrong\nother\nother\n",
                                   mapped=mapped, method=method)
                self.assertEqual((edited.stdout, edited.status, edited.log),
                                 ("Group name: Home: Passwords did not match!\nUser [bob] is update.\n", 0, []))
                rows = self.rows()
                self.assertEqual(len(rows), 2)
                self.assertEqual(rows[0], ALICE)
                self.assert_row(rows[1], "bob", "wheel", "/srv/bob", "other")

                if mapped:
                    report = self.tool("-g", "bob", mapped=mapped, method=method)
                    self.assertIn(f"Authentication Method: {method}\n", report.stdout)
                    self.assertIn("Home               : /srv/bob\n", report.stdout)
                    self.assertEqual((report.status, report.log), (0, []))

                deleted = self.tool("-d", "bob", mapped=mapped, method=method)
                self.assertEqual((deleted.stdout, deleted.status, deleted.log), ("", 0, []))
                self.assertEqual(self.rows(), [ALICE])

    def test_on_a_terminal(self):
        run = PtyRun(self.box, "-s", self.config(), "-a", "carol")
        self.addCleanup(run.kill)
        for prompt, answer in (("Group name: ", "staff:x\n"), ("Group name: ", "staff\n"), ("Home: ", "/home/carol\n"),
                               ("Enter password: ", "s3cret pass\n"), ("Enter password again: ", "s3cret pass\n")):
            run.expect(prompt)
            run.type(answer)
        result = run.finish()
        self.assertEqual(result.stdout,
                         "Group name: staff:x\nColon is not a valid charactor.\nGroup name: staff\n"
                         "Home: /home/carol\nEnter password: \nEnter password again: \nUser [carol] is add.\n")
        self.assertEqual((result.status, result.log), (0, []))
        rows = self.rows()
        self.assertEqual(rows[0], ALICE)
        self.assert_row(rows[1], "carol", "staff", "/home/carol", "s3cret pass")

    def test_users_that_are_there_or_not_ask_nothing(self):
        cases = [
            (["-a", "alice"], "User [alice] already exists.\n"),
            (["-e", "zed"], "Failed to find user [zed].\n"),
            (["-e", "Alice"], "Failed to find user [Alice].\n"),
            (["-e", "alice' OR 'a'='a"], "Failed to find user [alice' OR 'a'='a].\n"),
            (["-d", "zed"], "User [zed] does not exist.\n\n"),
            (["-d", "ALICE"], "User [ALICE] does not exist.\n\n"),
            (["-d", "%"], "User [%] does not exist.\n\n"),
        ]
        for mapped in (True, False):
            for args, stdout in cases:
                with self.subTest(args=args, mapped=mapped):
                    result = self.tool(*args, stdin=ANSWERS, mapped=mapped)
                    self.assertEqual((result.stdout, result.stderr, result.status, result.log),
                                     (stdout, "", 255, []))
                    self.assertEqual(self.rows(), [ALICE])

    def test_a_name_that_is_code_is_stored_as_plain_text(self):
        added = self.tool("-a", INJECTION, stdin="odd\n/home/odd\npw\npw\n")
        self.assertEqual((added.stdout, added.status), (f"Group name: Home: User [{INJECTION}] is add.\n", 0))
        rows = self.rows()
        self.assertEqual(rows[0], ALICE)
        self.assert_row(rows[1], INJECTION, "odd", "/home/odd", "pw")

        report = self.tool("-g", INJECTION)
        self.assertIn(f"Login              : {INJECTION}\n", report.stdout)
        self.assertIn("Home               : /home/odd\n", report.stdout)
        self.assertEqual(report.status, 0)

        edited = self.tool("-e", INJECTION, stdin="odder\n/srv/odd\npw2\npw2\n")
        self.assertEqual((edited.stdout, edited.status), (f"Group name: Home: User [{INJECTION}] is update.\n", 0))
        rows = self.rows()
        self.assertEqual(rows[0], ALICE)
        self.assert_row(rows[1], INJECTION, "odder", "/srv/odd", "pw2")

        again = self.tool("-a", INJECTION, stdin="x\n/x\npw\npw\n")
        self.assertEqual((again.stdout, again.status), (f"User [{INJECTION}] already exists.\n", 255))

        deleted = self.tool("-d", INJECTION)
        self.assertEqual((deleted.stdout, deleted.status, deleted.log), ("", 0, []))
        self.assertEqual(self.rows(), [ALICE])
        # The other names the text might have matched are still there.
        for name in ("bob", "kestrad_users"):
            self.assertEqual(self.tool("-d", name).stdout, f"User [{name}] does not exist.\n\n")

    def test_a_statement_that_the_server_refuses_changes_nothing(self):
        pg_server.psql(self.direct, stdin=(
            "CREATE FUNCTION kestrad_test_refuse() RETURNS trigger LANGUAGE plpgsql AS\n"
            "$$ BEGIN RAISE EXCEPTION 'users are kept read-only'; END $$;\n"
            "CREATE TRIGGER kestrad_test_refuse BEFORE INSERT OR UPDATE OR DELETE ON kestrad_users\n"
            "FOR EACH ROW EXECUTE FUNCTION kestrad_test_refuse();\n"))
        self.addCleanup(pg_server.psql, self.direct, "-c", "DROP FUNCTION kestrad_test_refuse() CASCADE")
        cases = [
            (["-a", "bob"], "Group name: Home: Failed to add user.\n", "kestrad_insert_user"),
            (["-e", "alice"], "Group name: Home: Failed to update user.\n", "kestrad_update_user"),
            (["-d", "alice"], "Failed to delete user [alice].\n\n", "kestrad_delete_user"),
        ]
        for mapped in (True, False):
            for args, stdout, statement in cases:
                with self.subTest(args=args, mapped=mapped):
                    result = self.tool(*args, stdin=ANSWERS, mapped=mapped)
                    self.assertEqual((result.stdout, result.status), (stdout, 255))
                    self.assertEqual(result.log, [f"PQsendQueryParams({statement}): users are kept read-only"])
                    self.assertEqual(self.rows(), [ALICE])

    def test_a_change_made_elsewhere_while_the_tool_asks(self):
        # Another host adds or deletes the user after the lookup: the statement finds out.
        cases = [
            ("added elsewhere", ["-a", "bob"],
             "INSERT INTO kestrad_users VALUES ('bob', 'theirs', '/theirs', 'x')",
             "Group name: Home: User [bob] already exists.\n", [ALICE, ("bob", "theirs", "/theirs", "x")]),
            ("deleted elsewhere", ["-e", "alice"], "DELETE FROM kestrad_users WHERE name = 'alice'",
             "Group name: Home: Failed to find user [alice].\n", []),
        ]
        for mapped in (True, False):
            for name, args, meanwhile, stdout, rows in cases:
                with self.subTest(name, mapped=mapped):
                    put_rows(self.direct, ALICE)
                    process = subprocess.Popen([binary(), "-s", self.config(mapped=mapped), *args],
                                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                               stderr=subprocess.DEVNULL, cwd=self.box.path,
                                               env=self.box.environment(), start_new_session=True)
                    self.addCleanup(process.kill)
                    shown = read_until(process.stdout, "Group name: ")
                    pg_server.psql(self.direct, "-c", meanwhile)
                    rest, _ = process.communicate(ANSWERS.encode(), timeout=60)
                    log = self.box.take_log()
                    self.assertEqual((shown + rest.decode(), process.returncode, log), (stdout, 255, []))
                    self.assertEqual(self.rows(), rows)


class ManyTools(TableTest):
    """Tools on several hosts at once: each change is one statement, so none is lost."""

    def test_eight_tools_adding_a_hundred_users_each(self):
        workers, each = 8, 100
        config = self.config()
        failures = []

        def work(worker):
            log = self.box.file(f"syslog-{worker}.txt")
            for index in range(each):
                name = f"w{worker}u{index:03d}"
                completed = subprocess.run(
                    [binary(), "-s", config, "-a", name],
                    input=f"g{worker}\n/home/{name}\npw-{name}\npw-{name}\n".encode(), capture_output=True,
                    cwd=self.box.path, env=self.box.environment({"KESTRAD_SYSLOG_FILE": log}), timeout=60,
                    start_new_session=True)
                if (completed.stdout.decode(), completed.returncode) != (f"Group name: Home: User [{name}] is add.\n",
                                                                        0):
                    failures.append((name, completed.stdout, completed.returncode))
            if os.path.exists(log):
                with open(log) as source:
                    failures.extend(source.read().splitlines())

        threads = [threading.Thread(target=work, args=(worker,)) for worker in range(workers)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])
        rows = self.rows()
        self.assertEqual(rows[0], ALICE)
        added = rows[1:]
        self.assertEqual([row[0] for row in added],
                         sorted(f"w{worker}u{index:03d}" for worker in range(workers) for index in range(each)))
        for name, group, home, hash_ in added:
            self.assertEqual((group, home), (f"g{name[1]}", f"/home/{name}"))
            self.assertIsNotNone(HASH.fullmatch(hash_), hash_)
        for row in added[::each]:
            self.assert_row(row, row[0], row[1], row[2], f"pw-{row[0]}")

    def test_eight_tools_adding_one_name_at_once(self):
        # All eight have looked the name up and found nothing before any of them adds it.
        config = self.config()
        processes = [subprocess.Popen([binary(), "-s", config, "-a", "bob"], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=self.box.path,
                                      env=self.box.environment(), start_new_session=True)
                     for _ in range(8)]
        for process in processes:
            self.addCleanup(process.kill)
        for process in processes:
            read_until(process.stdout, "Group name: ")
        for index, process in enumerate(processes):
            process.stdin.write(f"g{index}\n/home/bob{index}\npw{index}\npw{index}\n".encode())
            process.stdin.flush()
        outcomes = []
        for index, process in enumerate(processes):
            process.stdin.close()
            outcomes.append((process.stdout.read().decode(), process.wait(timeout=60)))
            process.stdout.close()
        added = [index for index, outcome in enumerate(outcomes) if outcome == ("Home: User [bob] is add.\n", 0)]
        refused = [outcome for outcome in outcomes if outcome == ("Home: User [bob] already exists.\n", 255)]
        self.assertEqual((len(added), len(refused)), (1, 7), outcomes)
        self.assertEqual(self.box.take_log(), [])
        winner = added[0]
        rows = self.rows()
        self.assertEqual(rows[0], ALICE)
        self.assert_row(rows[1], "bob", f"g{winner}", f"/home/bob{winner}", f"pw{winner}")
        self.assertEqual(len(rows), 2)


class ThroughThePooler(TableTest):
    """The same actions through the PgBouncer in transaction mode that the fixture puts in
    front of its server, whose two server sessions take the transactions in turn: each
    statement may run on another session than the one before. The rows are set up and
    looked at on the server itself."""

    conninfo_source = staticmethod(pg_pooler.pooler_conninfo)
    direct_source = staticmethod(pg_server.test_conninfo)

    test_scripted_add_edit_report_and_delete = TableMaintenance.test_scripted_add_edit_report_and_delete
    test_users_that_are_there_or_not_ask_nothing = TableMaintenance.test_users_that_are_there_or_not_ask_nothing
    test_a_statement_that_the_server_refuses_changes_nothing = \
        TableMaintenance.test_a_statement_that_the_server_refuses_changes_nothing
    test_eight_tools_adding_one_name_at_once = ManyTools.test_eight_tools_adding_one_name_at_once


class ShippedRoles(TableTest):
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

    def as_role(self, role):
        self.conninfo = self.direct + f" user={role}"

    def test_the_servers_role_reads_and_changes_nothing(self):
        self.as_role("kestrad_server")
        denied = "permission denied for table kestrad_users"
        cases = [
            (["-a", "bob"], "Group name: Home: Failed to add user.\n", "kestrad_insert_user"),
            (["-e", "alice"], "Group name: Home: Failed to update user.\n", "kestrad_update_user"),
            (["-d", "alice"], "Failed to delete user [alice].\n\n", "kestrad_delete_user"),
        ]
        for mapped in (True, False):
            for args, stdout, statement in cases:
                with self.subTest(args=args, mapped=mapped):
                    result = self.tool(*args, stdin=ANSWERS, mapped=mapped)
                    self.assertEqual((result.stdout, result.status), (stdout, 255))
                    self.assertEqual(result.log, [f"PQsendQueryParams({statement}): {denied}"])
                    self.assertEqual(self.rows(), [ALICE])
        report = self.tool("-g", "alice")
        self.assertIn("Home               : /home/alice\n", report.stdout)
        self.assertEqual((report.status, report.log), (0, []))
        self.assertEqual(self.tool("-g", "bob").stdout.splitlines()[-1], "User [bob] does not exist.")

    def test_the_administrators_role_changes_the_table(self):
        self.as_role("kestrad_admin")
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
                                   "-d", self.direct], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=pg_server.clean_environment())
        self.addCleanup(holder.kill)
        holder.stdin.write(b"BEGIN;\nLOCK TABLE kestrad_users IN ACCESS EXCLUSIVE MODE;\nSELECT 'locked';\n")
        holder.stdin.flush()
        read_until(holder.stdout, "locked\n")
        return holder

    def run_at_once(self, *actions):
        """Runs the actions side by side; for each its output, status, log and seconds."""
        config = self.config()
        outcomes = {}

        def run(args):
            log = self.box.file(f"syslog{args[0]}.txt")
            started = time.monotonic()
            completed = subprocess.run([binary(), "-s", config, *args], stdin=subprocess.DEVNULL,
                                       capture_output=True, cwd=self.box.path, timeout=60,
                                       env=self.box.environment({"KESTRAD_SYSLOG_FILE": log}),
                                       start_new_session=True)
            seconds = time.monotonic() - started
            lines = []
            if os.path.exists(log):
                with open(log) as source:
                    lines = [line.partition("\t")[2] for line in source.read().splitlines()]
                os.unlink(log)
            outcomes[args[0]] = (completed.stdout.decode(), completed.returncode, lines, seconds)

        threads = [threading.Thread(target=run, args=(action,)) for action in actions]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        return outcomes

    def test_a_lookup_ends_at_the_bound_and_works_again_once_the_table_is_free(self):
        holder = self.lock()
        outcomes = self.run_at_once(["-g", "alice"], ["-d", "alice"])
        cases = [
            ("-g", "User [alice] does not exist.\n", "kestrad_find_entry"),
            ("-d", "User [alice] does not exist.\n\n", "kestrad_find_user"),
        ]
        for action, last, statement in cases:
            with self.subTest(action):
                stdout, status, log, seconds = outcomes[action]
                self.assertEqual((stdout.endswith(last), status), (True, 255), stdout)
                self.assertEqual(log, [f"PQsendQueryParams({statement}): no answer within {self.BOUND} s, cancelled"])
                self.assertGreaterEqual(seconds, self.BOUND)
                self.assertLess(seconds, self.BOUND + 5)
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


class ServerThatGoesAway(TableTest):
    """A server of this class's own, which the tests stop and start again; the fixture's
    server stays up for the tests that follow."""

    @classmethod
    def setUpClass(cls):
        # Under /tmp itself, which the server's account can reach under root.
        cls.directory = tempfile.mkdtemp(prefix="kestrad-pgsql-away-", dir="/tmp")
        if pg_server.start(cls.directory, SCHEMA) != 0:
            raise AssertionError("the private server did not start")
        cls.private_conninfo = pg_server.conninfo(cls.directory)

    @classmethod
    def tearDownClass(cls):
        pg_server.remove(cls.directory)

    def conninfo_source(self):
        return self.private_conninfo

    def halt(self):
        pg_server.halt(self.directory)
        self.addCleanup(self.resume_once)

    def resume_once(self):
        if not os.path.exists(self.socket()):
            pg_server.resume(self.directory)

    def socket(self):
        return f"{self.directory}/.s.PGSQL.{pg_server.port_for(self.directory)}"

    def unreachable(self, where):
        return (f"{where}: connection to server on socket \"{self.socket()}\" failed: No such file or directory "
                "Is the server running locally and accepting connections on that socket?")

    def test_stopped_before_the_run(self):
        self.halt()
        # With the mapping set the load connects, and fails.
        for args in (["-a", "bob"], ["-e", "alice"], ["-d", "alice"], ["-g", "alice"]):
            with self.subTest(args=args, mapped=True):
                config = self.config()
                result = self.box.run("-s", config, *args, stdin=ANSWERS)
                self.assertEqual((result.stdout, result.status),
                                 (f"Failed to parse config file {config}\nPlease check syslog for detail.\n\n", 1))
                self.assertEqual(result.log, [self.unreachable("PQconnectdbParams")])
        # Without it the tool connects for itself: a lookup that fails finds nobody, as a
        # missing text user file does, and a change that fails says so.
        cases = [
            (["-a", "bob"], "Group name: Home: Failed to add user.\n", 2),
            (["-e", "alice"], "Failed to find user [alice].\n", 1),
            (["-d", "alice"], "User [alice] does not exist.\n\n", 1),
        ]
        for args, stdout, attempts in cases:
            with self.subTest(args=args, mapped=False):
                result = self.tool(*args, stdin=ANSWERS, mapped=False)
                self.assertEqual((result.stdout, result.status), (stdout, 255))
                self.assertEqual(result.log, [self.unreachable("PQconnectdbParams")] * attempts)
        pg_server.resume(self.directory)
        self.assertEqual(self.rows(), [ALICE])

    def test_stopped_while_the_tool_asks(self):
        cases = [
            # (action, the server is back before the answers, the last line, status)
            ("-e", False, "Failed to update user.\n", 255),
            ("-a", False, "Failed to add user.\n", 255),
            ("-e", True, "User [alice] is update.\n", 0),
            ("-a", True, "User [carol] is add.\n", 0),
        ]
        for mapped in (True, False):
            for action, back, last_line, status in cases:
                with self.subTest(action=action, back=back, mapped=mapped):
                    self.resume_once()
                    put_rows(self.direct, ALICE)
                    name = "alice" if action == "-e" else "carol"
                    run = PtyRun(self.box, "-s", self.config(mapped=mapped), action, name)
                    self.addCleanup(run.kill)
                    run.expect("Group name: ")
                    self.halt()
                    if back:
                        pg_server.resume(self.directory)
                    for answer, prompt in zip(ANSWERS.splitlines(keepends=True),
                                              ("Home: ", "Enter password: ", "Enter password again: ", None)):
                        run.type(answer)
                        if prompt:
                            run.expect(prompt)
                    result = run.finish()
                    self.assertEqual((result.stdout.splitlines(keepends=True)[-1], result.status), (last_line, status))
                    # The broken session is found before the statement is sent and made
                    # anew once; only a failure to do so is logged.
                    self.assertEqual(result.log, [] if back else [self.unreachable("PQreset")])
                    self.resume_once()
                    rows = self.rows()
                    if not back:
                        self.assertEqual(rows, [ALICE])
                    elif action == "-e":
                        self.assertEqual(len(rows), 1)
                        self.assert_row(rows[0], "alice", "staff", "/home/bob", "pw")
                    else:
                        self.assertEqual((len(rows), rows[0]), (2, ALICE))
                        self.assert_row(rows[1], "carol", "staff", "/home/bob", "pw")


if __name__ == "__main__":
    unittest.main()
