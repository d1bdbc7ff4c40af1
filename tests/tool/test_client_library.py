"""Each database client library is loaded by the method that needs it and by nothing else:
the real binary with the other methods never maps libpq or libmariadb, and on a system
without one of them the other methods work as before while its method fails clearly."""

import unittest

from kestrad_e2e import SandboxTest, hide_library_preload
from tool.test_report import GROUP, NORMAL, PASSWD, body, header

# The library that each database method opens at run time.
LIBRARIES = {"pgsql": "libpq.so.5", "mysql": "libmariadb.so.3"}
# What the loader says of a library that is not there, after the name it looked for.
MISSING = ": cannot open shared object file: No such file or directory"
# Configurations that reach no database, once the library is loaded.
UNREACHABLE = {"pgsql": "host=/nonexistent-kestrad-socket-dir port=5432 dbname=kestrad",
               "mysql": "/nonexistent-kestrad-dir/kestrad.cnf"}
ANSWERS = "staff\n/home/bob\npw\npw\n"


class ClientLibrary(SandboxTest):
    def setUp(self):
        super().setUp()
        self.box.mkdir("home/alice")
        self.users = self.box.write("users", f"alice:staff:{self.box.path}/home/alice:$1$aaaaaaaa$x\n")
        self.box.mkdir("home/bob")
        self.box.use_accounts(PASSWD.format(box=self.box.path), GROUP)

    def config(self, method, mapped=True):
        where = UNREACHABLE.get(method, self.users)
        text = f"VirtualUserAuthMethod {method}\nVirtualUserAuthConfig {where}\n"
        # Without the mapping the load selects "pam", whatever the method says.
        if mapped:
            text = "VirtualUserMapping nobody\n" + text
        return self.conf(text, name=f"{method}-{'mapped' if mapped else 'unmapped'}.conf")

    def hide(self, library):
        self.box.preload.append(hide_library_preload())
        self.box.env["KESTRAD_HIDE_LIBRARY"] = library

    def assert_dlopen_failure(self, line, library):
        self.assertTrue(line.startswith(f"dlopen({library}): ") and line.endswith(MISSING), line)

    def test_each_database_method_maps_its_library_alone(self):
        cases = [
            ("text", "alice", set()),
            ("unix", "bob", set()),
            ("pam", "bob", set()),
            ("pgsql", "alice", {"libpq.so.5"}),
            ("mysql", "alice", {"libmariadb.so.3"}),
        ]
        for method, user, loads in cases:
            with self.subTest(method):
                result = self.box.run("-s", self.config(method, mapped=method != "pam"), "-g", user,
                                      env={"LD_DEBUG": "files"})
                mapped = [line for line in result.stderr.splitlines() if "file=" in line]
                self.assertTrue(mapped, "LD_DEBUG=files showed no library at all")
                found = {library for library in LIBRARIES.values() if any(library in line for line in mapped)}
                self.assertEqual(found, loads, "\n".join(mapped))

    def test_without_a_client_library_the_other_methods_work(self):
        cases = [
            ("text", "alice", body("alice", "nobody", f"{self.box.path}/home/alice", NORMAL)),
            ("unix", "bob", body("bob", "nobody", f"{self.box.path}/home/bob", NORMAL)),
            ("pam", "bob", body("bob", "bob", f"{self.box.path}/home/bob", NORMAL)),
        ]
        for library in LIBRARIES.values():
            self.hide(library)
            for method, user, expected in cases:
                with self.subTest(library=library, method=method):
                    result = self.box.run("-s", self.config(method, mapped=method != "pam"), "-g", user)
                    self.assertEqual(result.stdout, header(method) + expected + "\n")
                    self.assertEqual((result.status, result.stderr, result.log), (0, "", []))

    def test_without_its_client_library_a_database_method_fails_the_load(self):
        for method, library in LIBRARIES.items():
            self.hide(library)
            for args in (["-g", "alice"], ["-a", "bob"], ["-e", "alice"], ["-d", "alice"]):
                with self.subTest(method=method, args=args):
                    config = self.config(method)
                    result = self.box.run("-s", config, *args, stdin=ANSWERS)
                    self.assertEqual((result.stdout, result.status),
                                     (f"Failed to parse config file {config}\nPlease check syslog for detail.\n\n", 1))
                    self.assertEqual(len(result.log), 1, result.log)
                    self.assert_dlopen_failure(result.log[0], library)

    def test_without_its_client_library_the_tools_own_connection_fails_each_step(self):
        # Without the mapping the load selects no database method; -a, -e and -d open the
        # library for their own connection, and every attempt says why it failed.
        cases = [
            (["-a", "bob"], "Group name: Home: Failed to add user.\n", 2),
            (["-e", "alice"], "Failed to find user [alice].\n", 1),
            (["-d", "alice"], "User [alice] does not exist.\n\n", 1),
        ]
        for method, library in LIBRARIES.items():
            self.hide(library)
            for args, stdout, attempts in cases:
                with self.subTest(method=method, args=args):
                    result = self.box.run("-s", self.config(method, mapped=False), *args, stdin=ANSWERS)
                    self.assertEqual((result.stdout, result.status), (stdout, 255))
                    self.assertEqual(len(result.log), attempts, result.log)
                    for line in result.log:
                        self.assert_dlopen_failure(line, library)


if __name__ == "__main__":
    unittest.main()
