"""PasswordHash end to end: -a and -e hash new passwords with the scheme the configuration
chooses, implementations other than ours check what is stored, bcrypt's 72-byte limit is
refused before anything is stored, and a scheme that crypt cannot make fails the load."""

import os
import re
import subprocess
import unittest

from kestrad_e2e import SandboxTest, fault_preload
from kestrad_pty import PtyRun

SALT = "[./0-9A-Za-z]"
FORMS = {
    "md5": rf"\$1\$(?P<salt>{SALT}{{8}})\${SALT}{{22}}",
    "sha512": rf"\$6\$(?P<salt>rounds=100000\${SALT}{{16}})\${SALT}{{86}}",
    "bcrypt": rf"\$2b\$12\${SALT}{{53}}",
    "yescrypt": rf"\$y\${SALT}+\${SALT}{{22}}\${SALT}{{43}}",
}
PARSE_FAILED = "Failed to parse config file {0}\nPlease check syslog for detail.\n\n"
TOO_LONG = "Password is too long for bcrypt (72 bytes at most).\n"
ALICE = "alice:users:/home/alice:$1$aaaaaaaa$0123456789012345678901\n"


def run(argv):
    return subprocess.run(argv, capture_output=True, text=True, timeout=60)


class PasswordHashTest(SandboxTest):

    def setUp(self):
        super().setUp()
        self.users = self.box.file("users")

    def configure(self, scheme_line):
        self.config = self.conf(f"VirtualUserAuthConfig {self.users}\n{scheme_line}")

    def tool(self, *args, stdin="", env=None):
        return self.box.run("-s", self.config, *args, stdin=stdin, env=env)

    def stored_hash(self, name):
        for line in self.box.read("users").splitlines():
            if line.startswith(name + ":"):
                return line.split(":", 3)[3]
        raise AssertionError(f"no line for {name}")

    def assert_checked_elsewhere(self, scheme, stored, password):
        """The stored hash checks with an implementation other than ours, where Debian has one."""
        match = re.fullmatch(FORMS[scheme], stored)
        self.assertIsNotNone(match, stored)
        if scheme in ("md5", "sha512"):
            flag = "-1" if scheme == "md5" else "-6"
            made = run(["openssl", "passwd", flag, "-salt", match.group("salt"), password])
            self.assertEqual(made.stdout.strip(), stored)
        elif scheme == "bcrypt":
            # "$2y$" is the same algorithm; htpasswd hands "$2b$" to the system's crypt, the
            # one we use, but checks "$2y$" with its own code.
            entries = self.box.write("htpasswd", f"bob:{stored.replace('$2b$', '$2y$', 1)}\n")
            right = run(["htpasswd", "-vb", entries, "bob", password])
            self.assertEqual(right.returncode, 0, right.stderr)
            # The last byte differs: up to the 72nd every byte counts.
            wrong = run(["htpasswd", "-vb", entries, "bob", password[:-1] + chr(ord(password[-1]) ^ 1)])
            self.assertNotEqual(wrong.returncode, 0)
        # yescrypt has no other implementation on Debian: the unit tests check it through
        # the text back-end.

    def test_each_scheme_stores_a_hash_that_another_implementation_checks(self):
        cases = [
            ("md5", ""),  # the default
            ("md5", "PasswordHash MD5\n"),
            ("sha512", "PasswordHash sha512\n"),
            ("bcrypt", "passwordhash BCrypt\n"),
            ("yescrypt", "PasswordHash yescrypt\n"),
        ]
        for scheme, line in cases:
            with self.subTest(line=line):
                self.box.write("users", ALICE)
                self.configure(line)
                result = self.tool("-a", "bob", stdin="staff\n/home/bob\nsecret pw\nsecret pw\n")
                self.assertEqual((result.stdout, result.status, result.log),
                                 ("Group name: Home: User [bob] is add.\n", 0, []))
                self.assertEqual(self.box.read("users").splitlines()[0] + "\n", ALICE)
                self.assert_checked_elsewhere(scheme, self.stored_hash("bob"), "secret pw")

    def test_an_edit_rewrites_the_hash_in_the_chosen_scheme(self):
        self.box.write("users", ALICE + "bob:old:/old:$1$oldoldol$0123456789012345678901\n")
        self.configure("PasswordHash sha512\n")
        result = self.tool("-e", "bob", stdin="staff\n/home/bob\nnew pw\nnew pw\n")
        self.assertEqual((result.stdout, result.status), ("Group name: Home: User [bob] is update.\n", 0))
        self.assert_checked_elsewhere("sha512", self.stored_hash("bob"), "new pw")
        # Other users keep their hashes, whatever the scheme.
        self.assertTrue(self.box.read("users").startswith(ALICE))

    def test_bcrypt_refuses_passwords_longer_than_72_bytes(self):
        p72, p73 = "a" * 71 + "Z", "a" * 71 + "Zq"
        wide = "\u00e9" * 37  # 37 characters, 74 bytes
        cases = [
            # (what, scheme line, standard input, output after the field prompts, password stored)
            ("73 bytes, then 72", "PasswordHash bcrypt\n", [p73, p73, p72, p72], TOO_LONG, p72),
            ("74 bytes in 37 characters", "PasswordHash bcrypt\n", [wide, wide, p72, p72], TOO_LONG, p72),
            ("a mismatch is told first", "PasswordHash bcrypt\n", [p73, p73 + "x", p73, p73, p72, p72],
             "Passwords did not match!\n" + TOO_LONG, p72),
            ("sha512 takes 73", "PasswordHash sha512\n", [p73, p73], "", p73),
        ]
        for what, line, passwords, refusals, stored in cases:
            with self.subTest(what):
                self.box.write("users", ALICE)
                self.configure(line)
                stdin = "staff\n/home/bob\n" + "".join(p + "\n" for p in passwords)
                result = self.tool("-a", "bob", stdin=stdin)
                self.assertEqual((result.stdout, result.status),
                                 ("Group name: Home: " + refusals + "User [bob] is add.\n", 0))
                self.assert_checked_elsewhere("bcrypt" if "bcrypt" in line else "sha512",
                                              self.stored_hash("bob"), stored)

    def test_a_refused_long_password_is_never_stored(self):
        self.box.write("users", ALICE)
        self.configure("PasswordHash bcrypt\n")
        p73 = "b" * 73
        result = self.tool("-a", "bob", stdin=f"staff\n/home/bob\n{p73}\n{p73}\n")
        self.assertEqual((result.stdout, result.status), ("Group name: Home: " + TOO_LONG, 255))
        self.assertEqual(self.box.read("users"), ALICE)

    def test_on_a_terminal_both_entries_are_asked_again(self):
        self.box.write("users", ALICE)
        self.configure("PasswordHash bcrypt\n")
        run_ = PtyRun(self.box, "-s", self.config, "-a", "bob")
        self.addCleanup(run_.kill)
        for prompt, answer in [("Group name: ", "staff"), ("Home: ", "/home/bob"),
                               ("Enter password: ", "x" * 80), ("Enter password again: ", "x" * 80),
                               ("Enter password: ", "y" * 72), ("Enter password again: ", "y" * 72)]:
            run_.expect(prompt)
            run_.type(answer + "\n")
        result = run_.finish()
        self.assertEqual(result.stdout,
                         "Group name: staff\nHome: /home/bob\n"
                         "Enter password: \nEnter password again: \n" + TOO_LONG +
                         "Enter password: \nEnter password again: \nUser [bob] is add.\n")
        self.assertEqual(result.status, 0)
        self.assert_checked_elsewhere("bcrypt", self.stored_hash("bob"), "y" * 72)

    @unittest.skipIf(os.environ.get("KESTRAD_SANITIZED") == "1",
                     "the preload that takes a scheme away needs the plain build")
    def test_a_scheme_that_crypt_cannot_make_fails_the_load(self):
        self.box.write("users", ALICE)
        self.box.preload.append(fault_preload())
        without_yescrypt = {"KESTRAD_NO_CRYPT_PREFIX": "$y$"}
        self.configure("PasswordHash Yescrypt\n")
        for args in (["-g", "alice"], ["-a", "bob"], ["-d", "alice"]):
            with self.subTest(args=args):
                result = self.tool(*args, stdin="staff\n/home/bob\npw\npw\n", env=without_yescrypt)
                self.assertEqual((result.stdout, result.status), (PARSE_FAILED.format(self.config), 1))
                self.assertEqual(result.log, ["param.c (249) Password hash Yescrypt is not supported by crypt",
                                              f"param.c (291) Failed to parse {self.config}"])
                self.assertEqual(self.box.read("users"), ALICE)
        # The schemes that the same crypt has still load and hash.
        self.configure("PasswordHash bcrypt\n")
        result = self.tool("-a", "bob", stdin="staff\n/home/bob\npw\npw\n", env=without_yescrypt)
        self.assertEqual((result.stdout, result.status, result.log), ("Group name: Home: User [bob] is add.\n", 0, []))
        self.assert_checked_elsewhere("bcrypt", self.stored_hash("bob"), "pw")

    def test_the_report_does_not_depend_on_the_scheme(self):
        self.box.write("users", ALICE)
        reports = []
        for line in ("", "PasswordHash bcrypt\n", "PasswordHash yescrypt\n"):
            self.config = self.conf(f"VirtualUserMapping nobody\nVirtualUserAuthMethod text\n"
                                    f"VirtualUserAuthConfig {self.users}\n{line}")
            result = self.box.run("-s", self.config, "-g", "alice")
            self.assertEqual((result.status, result.log), (0, []), result.stdout)
            reports.append(result.stdout)
        self.assertIn("Home               : /home/alice\n", reports[0])
        self.assertEqual(reports[1:], reports[:1] * 2)


if __name__ == "__main__":
    unittest.main()
