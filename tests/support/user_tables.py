"""The tables of virtual users on the tests' own database servers, as the end-to-end tests
of the database methods see them: one class per database, with the same few operations, so
that the same tests run on each. Rows are (name, group, home, hash) tuples of text."""

import os

import mysql_server
import pg_pooler
import pg_server


class PgsqlTable:
    """The "pgsql" method's table, on the fixture's PostgreSQL server or on one of a test's own.
    The tool may be given another way to it than the test's own (tool_conninfo): through the
    pooler in front of the server, or as another role."""

    method = "pgsql"
    spellings = ("pgsql", "PgSQL", "PGSQL")

    def __init__(self, conninfo, directory, tool_conninfo=None):
        self.conninfo = conninfo
        self.directory = directory
        self.tool_conninfo = tool_conninfo or conninfo

    @classmethod
    def fixture(cls, tool_conninfo=None):
        return cls(pg_server.test_conninfo(), os.environ["KESTRAD_PGSQL_DIR"], tool_conninfo)

    @classmethod
    def pooled(cls):
        """The fixture's table, which the tool reaches through the PgBouncer in front of it."""
        return cls.fixture(pg_pooler.pooler_conninfo())

    @classmethod
    def as_role(cls, role):
        """The fixture's table, which the tool reaches as the role given."""
        return cls.fixture(f"{pg_server.test_conninfo()} user={role}")

    @classmethod
    def reader(cls):
        """The fixture's table as the servers' role of the shipped roles, which only reads."""
        return cls.as_role("kestrad_server")

    @classmethod
    def start_private(cls, directory):
        if pg_server.start(directory, os.path.join(os.environ["KESTRAD_SOURCE_DIR"], "examples/pgsql/kestrad-users.sql")):
            raise AssertionError("the private server did not start")
        return cls(pg_server.conninfo(directory), directory)

    def config(self):
        """The method's VirtualUserAuthConfig."""
        return self.tool_conninfo

    def execute(self, statement):
        """One statement of the administrator's, given as plain SQL text."""
        return pg_server.psql(self.conninfo, "-c", statement).stdout

    def rows(self):
        out = pg_server.psql(self.conninfo, "-F", "\x1f", "-c",
                             "SELECT name, groupname, home, hash FROM kestrad_users ORDER BY name").stdout
        return [tuple(line.split("\x1f")) for line in out.splitlines()]

    def put_rows(self, *rows):
        """Empties the table and writes the rows; variables keep the values out of the text."""
        statements = ["DELETE FROM kestrad_users;"]
        variables = []
        for index, row in enumerate(rows):
            for field, value in zip("nghp", row):
                variables += ["-v", f"{field}{index}={value}"]
            statements.append(f"INSERT INTO kestrad_users VALUES (:'n{index}', :'g{index}', :'h{index}', :'p{index}');")
        pg_server.psql(self.conninfo, *variables, stdin="\n".join(statements) + "\n")

    def refuse_changes(self):
        """Makes the server refuse every change of the table with "users are kept
        read-only"; returns what undoes it."""
        pg_server.psql(self.conninfo, stdin=(
            "CREATE FUNCTION kestrad_test_refuse() RETURNS trigger LANGUAGE plpgsql AS\n"
            "$$ BEGIN RAISE EXCEPTION 'users are kept read-only'; END $$;\n"
            "CREATE TRIGGER kestrad_test_refuse BEFORE INSERT OR UPDATE OR DELETE ON kestrad_users\n"
            "FOR EACH ROW EXECUTE FUNCTION kestrad_test_refuse();\n"))
        return lambda: pg_server.psql(self.conninfo, "-c", "DROP FUNCTION kestrad_test_refuse() CASCADE")

    @staticmethod
    def refused(statement):
        """The line logged for a change that the server refused."""
        return f"PQsendQueryParams({statement}): users are kept read-only"

    @staticmethod
    def denied(statement, verb):
        """The line logged for a change that the reader's role may not make."""
        return f"PQsendQueryParams({statement}): permission denied for table kestrad_users"

    def socket(self):
        return f"{self.directory}/.s.PGSQL.{pg_server.port_for(self.directory)}"

    def unreachable(self, again=False):
        """The line logged when the stopped server cannot be reached by a new connection,
        or (again) by the reconnection of one that broke."""
        return (f"{'PQreset' if again else 'PQconnectdbParams'}: connection to server on socket \"{self.socket()}\" "
                "failed: No such file or directory Is the server running locally and accepting connections on "
                "that socket?")

    def halt(self):
        pg_server.halt(self.directory)

    def resume(self):
        pg_server.resume(self.directory)

    def remove(self):
        pg_server.remove(self.directory)


def unhex(value):
    return bytes.fromhex(value).decode("utf-8", "surrogateescape")


def hexed(value):
    return "UNHEX('" + value.encode("utf-8", "surrogateescape").hex() + "')"


class MysqlTable:
    """The "mysql" method's table, on the fixture's MariaDB server or on one of a test's own."""

    method = "mysql"
    spellings = ("mysql", "MySQL", "MYSQL")

    def __init__(self, directory, account=mysql_server.WRITER):
        self.directory = directory
        self.account = account

    @classmethod
    def fixture(cls, account=mysql_server.WRITER):
        return cls(os.environ["KESTRAD_MYSQL_DIR"], account)

    @classmethod
    def reader(cls):
        """The fixture's table as the account that may only read it."""
        return cls.fixture(mysql_server.READER)

    @classmethod
    def start_private(cls, directory):
        if mysql_server.start(directory, os.path.join(os.environ["KESTRAD_SOURCE_DIR"],
                                                      "examples/mysql/kestrad-users.sql")):
            raise AssertionError("the private server did not start")
        return cls(directory)

    def config(self):
        return mysql_server.option_file(self.directory, self.account)

    def execute(self, statement):
        return mysql_server.mariadb(self.directory, "-e", statement).stdout

    def rows(self):
        # In hexadecimal, so that every byte comes back as it is stored.
        out = self.execute("SELECT HEX(name), HEX(groupname), HEX(home), HEX(hash) FROM kestrad_users ORDER BY name")
        return [tuple(unhex(field) for field in line.split("\t")) for line in out.splitlines()]

    def put_rows(self, *rows):
        statements = ["DELETE FROM kestrad_users;"]
        for row in rows:
            statements.append(f"INSERT INTO kestrad_users VALUES ({', '.join(hexed(field) for field in row)});")
        mysql_server.mariadb(self.directory, stdin="\n".join(statements) + "\n")

    def refuse_changes(self):
        statements = [
            f"CREATE TRIGGER kestrad_test_refuse_{event.lower()} BEFORE {event} ON kestrad_users FOR EACH ROW "
            "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'users are kept read-only';"
            for event in ("INSERT", "UPDATE", "DELETE")]
        mysql_server.mariadb(self.directory, stdin="\n".join(statements) + "\n")

        def undo():
            for event in ("insert", "update", "delete"):
                self.execute(f"DROP TRIGGER IF EXISTS kestrad_test_refuse_{event}")
        return undo

    @staticmethod
    def refused(statement):
        return f"mysql_stmt_execute({statement}): users are kept read-only"

    @staticmethod
    def denied(statement, verb):
        # The server refuses the statement when it is prepared.
        return (f"mysql_stmt_prepare({statement}): {verb} command denied to user '{mysql_server.READER}'@'localhost' "
                "for table `kestrad`.`kestrad_users`")

    def socket(self):
        return mysql_server.socket_path(self.directory)

    def unreachable(self, again=False):
        # A new session is made the same way the first time and after a break.
        return f"mysql_real_connect: Can't connect to local server through socket '{self.socket()}' (2)"

    def halt(self):
        mysql_server.halt(self.directory)

    def resume(self):
        mysql_server.resume(self.directory)

    def remove(self):
        mysql_server.remove(self.directory)
