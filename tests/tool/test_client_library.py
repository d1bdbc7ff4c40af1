"""The database client library is loaded by the method that needs it and by nothing else:
the real binary with the other methods never maps libpq, and on a system without libpq
those methods work as before while the "pgsql" method fails clearly."""

import os
import unittest

from kestrad_e2e import SandboxTest, hide_library_preload
from tool.test_report import GROUP, NORMAL, PASSWD, body, header

LIBPQ = "libpq.so.5"
# What the loader says of a library that is not there, after the name it looked for.
MISSING = ": cannot open shared object file: No such file or directory"
UNREACHABLE = "host=/nonexistent-kestrad-socket-dir port=5432 dbname=kestrad"


class ClientLibrary(SandboxTest):
    def setUp(self):
        super().setUp()
        self.box.mkdir("home/alice")
        self.users = self.box.write("users", f"alice:staff:{self.box.path}/home/alice:$1$aaaaaaaa$x\n")
        self.box.mkdir("home/bob")
        self.box.use_accounts(PASSWD.format(box=self.box.path), GROUP)

    def config(self, method, mapped=True):
        where = self.users if method == "text" else UNREACHABLE
        text = f"VirtualUserAuthMethod {method}\nVirtualUserAuthConfig {where}\n"
        # Without the mapping the load selects "pam", whatever the method says.
        if mapped:
            text = "VirtualUserMapping nobody\n" + text
        return self.conf(text, name=f"{method}-{'mapped' if mapped else 'unmapped'}.conf")

    def hide_libpq(self):
        self.box.preload.append(hide_library_preload())
        self.box.env["KESTRAD_HIDE_LIBRARY"] = LIBPQ

    def assert_dlopen_failure(self, line):
        self.assertTrue(line.startswith(f"dlopen({LIBPQ}): ") and line.endswith(MISSING), line)

    def test_only_the_pgsql_method_maps_libpq(self):
        cases = [
            ("text", "alice", False),
            ("unix", "bob", False),
            ("pam", "bob", False),
            ("pgsql", "alice", True),
        ]
        for method, user, loads in cases:
            with self.subTest(method):
                result = self.box.run("-s", self.config(method, mapped=method != "pam"), "-g", user,
                                      env={"LD_DEBUG": "files"})
                mapped = [line for line in result.stderr.splitlines() if "file=" in line]
                self.assertTrue(mapped, "LD_DEBUG=files showed no library at all")
                self.assertEqual(any(LIBPQ in line for line in mapped), loads, "\n".join(mapped))

    def test_without_libpq_the_other_methods_work(self):
        self.hide_libpq()
        cases = [
            ("text", "alice", body("alice", "nobody", f"{self.box.path}/home/alice", NORMAL)),
            ("unix", "bob", body("bob", "nobody", f"{self.box.path}/home/bob", NORMAL)),
            ("pam", "bob", body("bob", "bob", f"{self.box.path}/home/bob", NORMAL)),
        ]
        for method, user, expected in cases:
            with self.subTest(method):
                result = self.box.run("-s", self.config(method, mapped=method != "pam"), "-g", user)
                self.assertEqual(result.stdout, header(method) + expected + "\n")
                self.assertEqual((result.status, result.stderr, result.log), (0, "", []))

    def test_without_libpq_the_pgsql_method_fails_the_load(self):
        self.hide_libpq()
        for args in (["-g", "alice"], ["-a", "bob"], ["-e", "alice"], ["-d", "alice"]):
            with self.subTest(args=args):
                config = self.config("pgsql")
                result = self.box.run("-s", config, *args, stdin="staff\n/home/bob\npw\npw\n")
                self.assertEqual((result.stdout, result.status),
                                 (f"Failed to parse config file {config}\nPlease check syslog for detail.\n\n", 1))
                self.assertEqual(len(result.log), 1, result.log)
                self.assert_dlopen_failure(result.log[0])

    def test_without_libpq_the_tools_own_connection_fails_each_step(self):
        # Without the mapping the load selects no database method; -a, -e and -d open the
        # library for their own connection, and every attempt says why it failed.
        self.hide_libpq()
        cases = [
            (["-a", "bob"], "Group name: Home: Failed to add user.\n", 2),
            (["-e", "alice"], "Failed to find user [alice].\n", 1),
            (["-d", "alice"], "User [alice] does not exist.\n\n", 1),
        ]
        for args, stdout, attempts in cases:
            with self.subTest(args=args):
                result = self.box.run("-s", self.config("pgsql", mapped=False), *args, stdin="staff\n/home/bob\npw\npw\n")
                self.assertEqual((result.stdout, result.status), (stdout, 255))
                self.assertEqual(len(result.log), attempts, result.log)
                for line in result.log:
                    self.assert_dlopen_failure(line)


if __name__ == "__main__":
    unittest.main()
