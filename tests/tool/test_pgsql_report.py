"""The status report of kestrad-user -g for virtual users kept in PostgreSQL, on the real
binary and the private server that the test fixture started: the home and the group come
from the user's row."""

import os
import unittest

import pg_server
from tool import table_report
from user_tables import PgsqlTable


class TableUsers(table_report.TableUsers):
    Table = PgsqlTable

    def unreachable_cases(self):
        stopped = self.box.mkdir("stopped")
        return [
            ("no server on the socket", f"host={stopped} port=5432 dbname=kestrad",
             f"PQconnectdb: connection to server on socket \"{stopped}/.s.PGSQL.5432\" failed: "
             "No such file or directory Is the server running locally and accepting connections on that socket?"),
            ("no such database", self.db.conninfo + " dbname=nosuchdb",
             "PQconnectdb: connection to server on socket \"{}/.s.PGSQL.{}\" failed: "
             "FATAL:  database \"nosuchdb\" does not exist".format(
                 os.environ["KESTRAD_PGSQL_DIR"], pg_server.port_for(os.environ["KESTRAD_PGSQL_DIR"]))),
        ]


if __name__ == "__main__":
    unittest.main()
