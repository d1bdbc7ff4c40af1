"""The status report of kestrad-user -g for virtual users kept in a database table, on the
real binary and the table of the test fixture's server, whichever database keeps it: the
home and the group come from the user's row. Each database's module runs these tests on
its own table (support/user_tables.py)."""

from kestrad_e2e import SandboxTest
from tool.test_report import body, header, share, smb

NORMAL = "Mode               : normal"


class TableTest(SandboxTest):
    """alice and bob in the table of the fixture's server, shares for their groups."""

    # The class of the database's tables (support/user_tables.py).
    Table = None

    def setUp(self):
        super().setUp()
        self.db = self.Table.fixture()
        box = self.box.path
        for d in ("virt/alice", "virt/bob", "srv/pub", "srv/docs"):
            self.box.mkdir(d)
        self.db.put_rows(("alice", "staff", f"{box}/virt/alice", "$1$abcdefgh$x"),
                         ("bob", "guests", f"{box}/virt/bob", "$1$abcdefgh$x"))
        self.shares = self.box.write("shares.conf", (
            "[pub]\npath = {box}/srv/pub\nrw = @staff\nro = @guests\n"
            "[homes]\n"
            "[docs]\npath = {box}/srv/docs\nro = @staff\n").format(box=box))

    def conf_text(self, method=None, config=None, extra=""):
        return (f"VirtualUserMapping nobody\nVirtualUserAuthMethod {method or self.db.method}\n"
                f"VirtualUserAuthConfig {config or self.db.config()}\nShareConfPath {self.shares}\n"
                "MaxDownloadRate @staff 100\n" + extra)

    def report(self, name, **conf):
        return self.box.run("-s", self.conf(self.conf_text(**conf)), "-g", name)


class TableUsers(TableTest):

    def test_home_and_groups_come_from_the_row(self):
        box = self.box.path
        method, mixed, _ = self.db.spellings
        cases = [
            ("alice in smb mode", "alice", method, "DefaultMode smb\n", body(
                "alice", "nobody", f"{box}/virt/alice",
                smb(share("pub", f"{box}/srv/pub"), share("home", f"{box}/virt/alice"),
                    share("docs", f"{box}/srv/docs", writeable=False)),
                down="100 KB/s ")),
            ("bob in smb mode", "bob", method, "DefaultMode smb\n", body(
                "bob", "nobody", f"{box}/virt/bob",
                smb(share("pub", f"{box}/srv/pub", writeable=False),
                    share("home", f"{box}/virt/bob")))),
            ("the method named in any case", "alice", mixed, "", body(
                "alice", "nobody", f"{box}/virt/alice", NORMAL, down="100 KB/s ")),
        ]
        for name, user, method, extra, expected in cases:
            with self.subTest(name):
                result = self.report(user, method=method, extra=extra)
                self.assertEqual(result.stdout, header(method) + expected + "\n")
                self.assertEqual((result.status, result.stderr, result.log), (0, "", []))

    def test_a_changed_row_is_seen_by_the_next_run(self):
        self.db.execute("UPDATE kestrad_users SET groupname = 'guests' WHERE name = 'alice'")
        result = self.report("alice")
        self.assertEqual(result.stdout, header(self.db.method) + body(
            "alice", "nobody", f"{self.box.path}/virt/alice", NORMAL) + "\n")
        self.assertEqual(result.status, 0)

    def test_unknown_user(self):
        for name in ("zed", "Alice", "alice ", "alice' OR 'a'='a"):
            with self.subTest(name):
                result = self.report(name, extra="DefaultMode smb\n")
                self.assertEqual(result.stdout, header(self.db.method) + f"User [{name}] does not exist.\n")
                self.assertEqual((result.status, result.log), (255, []))

    def test_a_database_that_cannot_be_reached_fails_the_load(self):
        for name, config, logged in self.unreachable_cases():
            with self.subTest(name):
                conf = self.conf(self.conf_text(config=config))
                result = self.box.run("-s", conf, "-g", "alice")
                self.assertEqual(result.stdout,
                                 f"Failed to parse config file {conf}\nPlease check syslog for detail.\n\n")
                self.assertEqual((result.status, result.stderr), (1, ""))
                self.assertEqual(result.log, [logged])
