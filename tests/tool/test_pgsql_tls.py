"""The "pgsql" method over the network with verify-full TLS, as the README's fleet example
has it: the real binary against a server of this test's own on 127.0.0.1, which lets
nobody in without TLS, and certificates made here with openssl."""

import os
import shutil
import socket
import subprocess
import tempfile
import unittest

import pg_server
from kestrad_e2e import SandboxTest

SCHEMA = os.path.join(os.environ["KESTRAD_SOURCE_DIR"], "examples/pgsql/kestrad-users.sql")
SERVER_NAME = "localhost"


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_authority(directory, name):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", f"{name}.key", "-out", f"{name}.crt", "-days", "2", "-subj", f"/CN=kestrad test {name}",
            cwd=directory)
    return os.path.join(directory, f"{name}.crt")


def make_server_certificate(directory, authority, host):
    """A certificate for the host name, signed by the authority."""
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", "server.key", "-out", "server.csr", "-subj", f"/CN={host}", cwd=directory)
    with open(os.path.join(directory, "server.ext"), "w") as out:
        out.write(f"subjectAltName = DNS:{host}\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", f"{authority}.crt", "-CAkey", f"{authority}.key",
            "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "server.ext", cwd=directory)
    return os.path.join(directory, "server.crt"), os.path.join(directory, "server.key")


def free_port():
    """A port of the loopback that nothing uses at this moment."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class VerifiedTls(SandboxTest):

    @classmethod
    def setUpClass(cls):
        cls.certificates = tempfile.mkdtemp(prefix="kestrad-tls-")
        cls.authority = make_authority(cls.certificates, "authority")
        cls.other_authority = make_authority(cls.certificates, "other")
        certificate, key = make_server_certificate(cls.certificates, "authority", SERVER_NAME)
        # Under /tmp itself, which the server's account can reach under root.
        cls.directory = tempfile.mkdtemp(prefix="kestrad-pgsql-tls-", dir="/tmp")
        cls.port = free_port()
        if pg_server.start(cls.directory, SCHEMA, pg_server.Tls(cls.port, certificate, key)) != 0:
            raise AssertionError("the private TLS server did not start")
        with open(os.path.join(cls.directory, "conninfo")) as source:
            cls.admin = source.read().strip()
        pg_server.psql(cls.admin, "-c",
                       "INSERT INTO kestrad_users VALUES ('alice', 'staff', '/home/alice', '$1$abcdefgh$x')")

    @classmethod
    def tearDownClass(cls):
        pg_server.remove(cls.directory)
        shutil.rmtree(cls.certificates, ignore_errors=True)

    def report(self, host, authority):
        conninfo = (f"host={host} hostaddr=127.0.0.1 port={self.port} dbname=kestrad user=kestrad "
                    f"sslmode=verify-full sslrootcert={authority}")
        config = self.conf("VirtualUserMapping nobody\nVirtualUserAuthMethod pgsql\n"
                           f"VirtualUserAuthConfig {conninfo}\n")
        return config, self.box.run("-s", config, "-g", "alice")

    def test_verify_full_reaches_only_the_server_that_the_authority_names(self):
        def refused(reason):
            # libpq names the address it reached, which hostaddr gave.
            return f"PQconnectdbParams: connection to server at \"127.0.0.1\", port {self.port} failed: {reason}"
        cases = [
            # (case, the server offers TLS, host name asked for, authority given, the line logged)
            ("signed by the given authority for the host name", True, SERVER_NAME, self.authority, None),
            ("signed by another authority", True, SERVER_NAME, self.other_authority,
             refused("SSL error: certificate verify failed")),
            ("for another host name", True, "db.kestrad.test", self.authority,
             refused(f"server certificate for \"{SERVER_NAME}\" does not match host name \"db.kestrad.test\"")),
            ("a server that offers no TLS", False, SERVER_NAME, self.authority,
             refused("server does not support SSL, but SSL was required")),
        ]
        offered = True
        for case, tls, host, authority, logged in cases:
            with self.subTest(case):
                if tls != offered:
                    pg_server.set_tls(self.directory, tls)
                    offered = tls
                config, result = self.report(host, authority)
                if logged is None:
                    self.assertIn("Home               : /home/alice\n", result.stdout)
                    self.assertEqual((result.status, result.log), (0, []))
                else:
                    self.assertEqual((result.stdout, result.status),
                                     (f"Failed to parse config file {config}\nPlease check syslog for detail.\n\n", 1))
                    self.assertEqual(result.log, [logged])
        if not offered:
            pg_server.set_tls(self.directory, True)


if __name__ == "__main__":
    unittest.main()
