"""-a, -e and -d with a database method, whichever database keeps the table: the tests that
each database's module runs on its own table (support/user_tables.py). Rows are looked at
with the database's own client, behind the tool's back."""

import os
import subprocess
import tempfile
import threading
import time

from kestrad_e2e import HASH, SandboxTest, binary, md5_crypt, read_until
from kestrad_pty import PtyRun

ALICE = ("alice", "users", "/home/alice", "$1$aaaaaaaa$0123456789012345678901")
INJECTION = "bob'); DROP TABLE kestrad_users;--"
ANSWERS = "staff\n/home/bob\npw\npw\n"
PASSWORD_PROMPTS = "Enter password: Enter password again: "


class TableTest(SandboxTest):
    """A test on a table that starts with alice alone: the fixture's, unless the class says
    otherwise with table()."""

    # The class of the database's tables (support/user_tables.py).
    Table = None

    def table(self):
        return self.Table.fixture()

    def setUp(self):
        super().setUp()
        self.db = self.table()
        self.db.put_rows(ALICE)

    def config(self, mapped=True, method=None):
        """With the mapping, the load connects the back-end and the store uses its
        connection; without it, the store connects on its own."""
        method = method or self.db.method
        return self.conf(("VirtualUserMapping nobody\n" if mapped else "") +
                         f"VirtualUserAuthMethod {method}\nVirtualUserAuthConfig {self.db.config()}\n",
                         name=f"kestrad-{'mapped' if mapped else 'unmapped'}-{method}.conf")

    def tool(self, *args, stdin="", **conf):
        return self.box.run("-s", self.config(**conf), *args, stdin=stdin)

    def assert_lookups_end_on_a_locked_table(self, logged, least=0, most=20):
        """-g and -d side by side while another session holds the table: each finds nobody,
        logs the one line that the pattern logged(statement) matches whole, and ends in
        `least` seconds or more and less than `most`."""
        outcomes = self.run_at_once(["-g", "alice"], ["-d", "alice"])
        cases = [
            ("-g", "User [alice] does not exist.\n", "kestrad_find_entry"),
            ("-d", "User [alice] does not exist.\n\n", "kestrad_find_user"),
        ]
        for action, last, statement in cases:
            with self.subTest(action):
                stdout, status, log, seconds = outcomes[action]
                self.assertEqual((stdout.endswith(last), status), (True, 255), stdout)
                self.assertEqual(len(log), 1, log)
                self.assertRegex(log[0], "^" + logged(statement) + "$")
                self.assertGreaterEqual(seconds, least)
                self.assertLess(seconds, most)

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

    def rows(self):
        return self.db.rows()

    def assert_row(self, row, name, group, home, password):
        self.assertEqual(row[:3], (name, group, home))
        match = HASH.fullmatch(row[3])
        self.assertIsNotNone(match, row[3])
        self.assertEqual(md5_crypt(password, match.group(1)[3:]), row[3])


class Maintenance:
    """The actions on the table, one at a time."""

    def test_scripted_add_edit_report_and_delete(self):
        first, mixed, upper = self.db.spellings
        for mapped, method in ((True, first), (False, first), (True, mixed), (False, upper)):
            with self.subTest(mapped=mapped, method=method):
                self.db.put_rows(ALICE)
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

    def test_names_that_differ_in_case_are_two_users(self):
        for name, home in (("Bob", "/home/Bob"), ("bob", "/home/bob"), ("BOB", "/home/BOB")):
            added = self.tool("-a", name, stdin=f"staff\n{home}\npw-{name}\npw-{name}\n")
            self.assertEqual((added.stdout, added.status, added.log),
                             (f"Group name: Home: User [{name}] is add.\n", 0, []))
        rows = self.rows()
        self.assertEqual([row[0] for row in rows], ["BOB", "Bob", "alice", "bob"])
        for row in rows[:2] + rows[3:]:
            self.assert_row(row, row[0], "staff", f"/home/{row[0]}", f"pw-{row[0]}")
        report = self.tool("-g", "Bob")
        self.assertIn("Home               : /home/Bob\n", report.stdout)
        deleted = self.tool("-d", "bob")
        self.assertEqual((deleted.stdout, deleted.status), ("", 0))
        self.assertEqual([row[0] for row in self.rows()], ["BOB", "Bob", "alice"])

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
        self.addCleanup(self.db.refuse_changes())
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
                    self.assertEqual(result.log, [self.db.refused(statement)])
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
                    self.db.put_rows(ALICE)
                    process = subprocess.Popen([binary(), "-s", self.config(mapped=mapped), *args],
                                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                               stderr=subprocess.DEVNULL, cwd=self.box.path,
                                               env=self.box.environment(), start_new_session=True)
                    self.addCleanup(process.kill)
                    shown = read_until(process.stdout, "Group name: ")
                    self.db.execute(meanwhile)
                    rest, _ = process.communicate(ANSWERS.encode(), timeout=60)
                    log = self.box.take_log()
                    self.assertEqual((shown + rest.decode(), process.returncode, log), (stdout, 255, []))
                    self.assertEqual(self.rows(), rows)


class ManyTools:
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


class ReadingAccount:
    """The account of the servers of a fleet, which may only read the users: the report works,
    and each change fails with the action's own message and the server's reason."""

    def table(self):
        return self.Table.reader()

    def test_the_report_works_and_changes_fail_with_the_actions_message(self):
        report = self.tool("-g", "alice")
        self.assertIn("Home               : /home/alice\n", report.stdout)
        self.assertEqual((report.status, report.log), (0, []))
        self.assertEqual(self.tool("-g", "bob").stdout.splitlines()[-1], "User [bob] does not exist.")
        cases = [
            (["-a", "bob"], "Group name: Home: Failed to add user.\n", "kestrad_insert_user", "INSERT"),
            (["-e", "alice"], "Group name: Home: Failed to update user.\n", "kestrad_update_user", "UPDATE"),
            (["-d", "alice"], "Failed to delete user [alice].\n\n", "kestrad_delete_user", "DELETE"),
        ]
        for mapped in (True, False):
            for args, stdout, statement, verb in cases:
                with self.subTest(args=args, mapped=mapped):
                    result = self.tool(*args, stdin=ANSWERS, mapped=mapped)
                    self.assertEqual((result.stdout, result.status, result.log),
                                     (stdout, 255, [self.db.denied(statement, verb)]))
                    self.assertEqual(self.rows(), [ALICE])


class ServerThatGoesAway:
    """A server of the class's own, which the tests stop and start again; the fixture's
    server stays up for the tests that follow."""

    @classmethod
    def setUpClass(cls):
        # Under /tmp itself, which the server's account can reach under root.
        cls.private = cls.Table.start_private(tempfile.mkdtemp(prefix=f"kestrad-{cls.Table.method}-away-", dir="/tmp"))

    @classmethod
    def tearDownClass(cls):
        cls.private.remove()

    def table(self):
        return self.private

    def halt(self):
        self.db.halt()
        self.addCleanup(self.resume_once)

    def resume_once(self):
        if not os.path.exists(self.db.socket()):
            self.db.resume()

    def test_stopped_before_the_run(self):
        self.halt()
        # With the mapping set the load connects, and fails.
        for args in (["-a", "bob"], ["-e", "alice"], ["-d", "alice"], ["-g", "alice"]):
            with self.subTest(args=args, mapped=True):
                config = self.config()
                result = self.box.run("-s", config, *args, stdin=ANSWERS)
                self.assertEqual((result.stdout, result.status),
                                 (f"Failed to parse config file {config}\nPlease check syslog for detail.\n\n", 1))
                self.assertEqual(result.log, [self.db.unreachable()])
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
                self.assertEqual(result.log, [self.db.unreachable()] * attempts)
        self.db.resume()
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
                    self.db.put_rows(ALICE)
                    name = "alice" if action == "-e" else "carol"
                    run = PtyRun(self.box, "-s", self.config(mapped=mapped), action, name)
                    self.addCleanup(run.kill)
                    run.expect("Group name: ")
                    self.halt()
                    if back:
                        self.db.resume()
                    for answer, prompt in zip(ANSWERS.splitlines(keepends=True),
                                              ("Home: ", "Enter password: ", "Enter password again: ", None)):
                        run.type(answer)
                        if prompt:
                            run.expect(prompt)
                    result = run.finish()
                    self.assertEqual((result.stdout.splitlines(keepends=True)[-1], result.status), (last_line, status))
                    # The broken session is found before the statement is sent and made
                    # anew once; only a failure to do so is logged.
                    self.assertEqual(result.log, [] if back else [self.db.unreachable(again=True)])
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
