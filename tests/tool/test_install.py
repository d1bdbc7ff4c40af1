"""The install lays out the tool, its manual page, the sample configuration, the schemas of
the user tables and the library with its public headers and package files; a small server of our own builds
against the staged install through the CMake package and through pkg-config; the manual
page lints clean."""

import os
import re
import shlex
import shutil
import stat
import subprocess
import tempfile
import unittest

BUILD = os.environ["KESTRAD_BUILD_DIR"]
SOURCE = os.environ["KESTRAD_SOURCE_DIR"]
COMPILER = os.environ.get("KESTRAD_CXX_COMPILER", "c++")
SANITIZED = os.environ.get("KESTRAD_SANITIZED") == "1"
CONSUMER = os.path.join(SOURCE, "tests/tool/consumer")

PUBLIC_HEADERS = sorted([
    "auth/auth.h", "auth/hash_scheme.h", "base/secret.h", "base/text.h", "config/lookups.h", "config/misc.h",
    "config/param.h", "config/param_table.h", "limits/ipconn.h", "limits/throttle.h",
    "login/login_setup.h", "login/login_state.h", "share/share.h", "textuser/textuser.h",
])
# Functions of the tool that a server has no use for; none of them may be in the library.
TOOL_FUNCTIONS = ["add_edit_user", "delete_user", "prompt_field", "read_password", "print_user_status",
                  "md5_salt", "new_md5_salt", "new_password_setting", "hash_password", "configured_user_store"]


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=300, **kwargs)


def needed_libraries(binary):
    """The short names of the shared libraries a program asks the loader for ("pq" for libpq.so.5)."""
    result = run(["readelf", "-d", binary])
    if result.returncode != 0:
        raise AssertionError(result.stderr)
    names = re.findall(r"\(NEEDED\)\s+Shared library: \[lib([^.\]]+)", result.stdout)
    if not names:
        raise AssertionError(f"readelf showed no NEEDED entry of {binary}:\n{result.stdout}")
    return names


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stage = tempfile.mkdtemp(prefix="kestrad-stage-")
        cls.prefix = cls.stage + "/usr/local"
        result = run(["cmake", "--install", BUILD, "--prefix", cls.prefix])
        if result.returncode != 0:
            raise AssertionError(result.stdout + result.stderr)
        # Where the build put the library (lib, or lib/<multiarch> on some systems).
        found = [root for root, _, files in os.walk(cls.prefix) if "libkestrad.a" in files]
        cls.libdir = found[0] if found else os.path.join(cls.prefix, "lib")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.stage, True)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kestrad-consumer-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def test_the_files_go_where_the_install_directories_say(self):
        tool = os.path.join(self.prefix, "sbin/kestrad-user")
        self.assertTrue(os.stat(tool).st_mode & stat.S_IXUSR)
        for name, source in (("share/man/man8/kestrad-user.8", "man/kestrad-user.8"),
                             ("etc/kestrad/kestrad.conf.sample", "examples/kestrad.conf"),
                             ("etc/kestrad/kestrad-users.sql", "examples/pgsql/kestrad-users.sql"),
                             ("etc/kestrad/kestrad-roles.sql", "examples/pgsql/kestrad-roles.sql"),
                             ("etc/kestrad/kestrad-users.mysql.sql", "examples/mysql/kestrad-users.sql")):
            with self.subTest(name):
                with open(os.path.join(self.prefix, name), "rb") as installed, \
                        open(os.path.join(SOURCE, source), "rb") as original:
                    self.assertEqual(installed.read(), original.read())
        self.assertTrue(os.path.isfile(os.path.join(self.libdir, "cmake/kestrad/kestradConfig.cmake")))
        self.assertTrue(os.path.isfile(os.path.join(self.libdir, "pkgconfig/kestrad.pc")))
        include = os.path.join(self.prefix, "include/kestrad")
        installed = sorted(os.path.relpath(os.path.join(root, name), include)
                           for root, _, files in os.walk(include) for name in files)
        self.assertEqual(installed, PUBLIC_HEADERS)
        # The installed tool runs and speaks its usage text.
        result = run([tool, "-h"])
        self.assertEqual(result.returncode, 0)
        self.assertIn(f"Usage: {tool} -[aedt] user [-t type]", result.stdout)

    def test_the_library_holds_none_of_the_tools_code(self):
        result = run(["nm", "-C", "--defined-only", os.path.join(self.libdir, "libkestrad.a")])
        self.assertEqual(result.returncode, 0, result.stderr)
        defined = {line.split(" ", 2)[2].split("(")[0] for line in result.stdout.splitlines()
                   if line.count(" ") >= 2}
        self.assertIn("kestrad_login_setup", defined)
        for function in TOOL_FUNCTIONS:
            with self.subTest(function):
                self.assertNotIn(function, defined)

    def test_nothing_installed_needs_the_database_client(self):
        # The methods that use a database open its client library at run time.
        result = run(["nm", "--undefined-only", os.path.join(self.libdir, "libkestrad.a")])
        self.assertEqual(result.returncode, 0, result.stderr)
        undefined = {line.split()[-1] for line in result.stdout.splitlines() if line.strip().startswith("U ")}
        self.assertIn("dlopen", undefined)
        self.assertEqual(sorted(name for name in undefined if name.startswith(("PQ", "mysql_"))), [])
        for client in ("pq", "mariadb", "mysqlclient"):
            self.assertNotIn(client, needed_libraries(os.path.join(self.prefix, "sbin/kestrad-user")))

    def sanitizer_flags(self):
        return ["-fsanitize=address,undefined"] if SANITIZED else []

    def configuration(self):
        """A text-method configuration with one virtual user, for the consumer to load."""
        users = os.path.join(self.work, "users")
        with open(users, "w") as out:
            out.write("alice:staff:/home/alice:$1$aaaaaaaa$0123456789012345678901\n")
        conf = os.path.join(self.work, "kestrad.conf")
        with open(conf, "w") as out:
            out.write(f"VirtualUserMapping nobody\nVirtualUserAuthMethod text\nVirtualUserAuthConfig {users}\n"
                      "MaxDownloadRate alice 512\n")
        return conf

    def assert_consumer_runs(self, binary):
        for client in ("pq", "mariadb", "mysqlclient"):
            self.assertNotIn(client, needed_libraries(binary))
        result = run([binary, self.configuration(), "alice"])
        self.assertEqual((result.returncode, result.stdout),
                         (0, "alice runs as nobody in /home/alice at 524288 bytes/s down, normal\n"), result.stderr)

    def test_a_server_builds_with_the_cmake_package(self):
        build = os.path.join(self.work, "build")
        flags = " ".join(self.sanitizer_flags())
        configure = run(["cmake", "-S", CONSUMER, "-B", build, f"-DCMAKE_PREFIX_PATH={self.prefix}",
                         f"-DCMAKE_CXX_COMPILER={COMPILER}", f"-DCMAKE_CXX_FLAGS={flags}",
                         f"-DCMAKE_EXE_LINKER_FLAGS={flags}"])
        self.assertEqual(configure.returncode, 0, configure.stdout + configure.stderr)
        built = run(["cmake", "--build", build, "--verbose"])
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        # The package asks for PAM and crypt; a database client is no part of the link.
        link = [line for line in built.stdout.splitlines() if " -o consumer " in line]
        self.assertEqual(len(link), 1, built.stdout)
        self.assertIn("libpam", link[0])
        self.assertNotRegex(link[0], r"libpq|-lpq\b|mariadb|mysqlclient")
        self.assert_consumer_runs(os.path.join(build, "consumer"))

    def pkg_config(self, *args):
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.libdir, "pkgconfig"))
        result = run(["pkg-config", *args, "kestrad"], env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        return shlex.split(result.stdout)

    def test_a_server_builds_with_pkg_config(self):
        cflags = self.pkg_config("--cflags")
        libs = self.pkg_config("--libs")
        self.assertEqual([flag for flag in libs if flag.startswith("-l") and flag != "-ldl"], ["-lkestrad", "-lpam", "-lcrypt"])
        binary = os.path.join(self.work, "consumer")
        built = run([COMPILER, "-std=c++20", *self.sanitizer_flags(), *cflags,
                     os.path.join(CONSUMER, "main.cpp"), "-o", binary, *libs])
        self.assertEqual(built.returncode, 0, built.stderr)
        self.assert_consumer_runs(binary)

    def test_every_public_header_stands_on_its_own(self):
        cflags = self.pkg_config("--cflags")
        for header in PUBLIC_HEADERS:
            with self.subTest(header):
                result = run([COMPILER, "-std=c++20", "-fsyntax-only", *cflags, "-x", "c++", "-"],
                             input=f"#include <kestrad/{header}>\n")
                self.assertEqual(result.returncode, 0, result.stderr)


class Configure(unittest.TestCase):
    def test_without_the_tests_only_the_products_dependencies_are_needed(self):
        build = tempfile.mkdtemp(prefix="kestrad-configure-")
        self.addCleanup(shutil.rmtree, build, True)
        result = run(["cmake", "-S", SOURCE, "-B", build, "-DBUILD_TESTING=OFF",
                      "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON"])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(os.path.join(build, "CMakeCache.txt")) as cache:
            looked_for = cache.read()
        for test_dependency in ("GTest_DIR", "PAM_WRAPPER_LIBRARY", "NSS_WRAPPER_LIBRARY"):
            with self.subTest(test_dependency):
                self.assertNotIn(test_dependency, looked_for)


class ManualPage(unittest.TestCase):
    def test_lints_clean(self):
        result = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", os.path.join(SOURCE, "man/kestrad-user.8")],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))


if __name__ == "__main__":
    unittest.main()
