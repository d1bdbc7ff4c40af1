"""The status report of kestrad-user -g for virtual users kept in MySQL or MariaDB, on the
real binary and the private MariaDB server that the test fixture started: the home and the
group come from the user's row."""

import unittest

from tool import table_report
from user_tables import MysqlTable


class TableUsers(table_report.TableUsers):
    Table = MysqlTable

    def unreachable_cases(self):
        socket = self.box.file("stopped.sock")
        password = self.box.write("password.cnf", f"[client]\nsocket = {self.db.socket()}\nuser = kestrad\n"
                                  "password = not-the-password\n", mode=0o600)
        with open(self.db.config()) as source:
            fixture = source.read()
        return [
            ("no server on the socket", self.box.write("stopped.cnf", f"[client]\nsocket = {socket}\n", mode=0o600),
             f"mysql_real_connect: Can't connect to local server through socket '{socket}' (2)"),
            ("a wrong password", password,
             "mysql_real_connect: Access denied for user 'kestrad'@'localhost' (using password: YES)"),
            ("no such database",
             self.box.write("nodb.cnf", fixture.replace("database = kestrad", "database = nosuchdb"), mode=0o600),
             "mysql_real_connect: Access denied for user 'kestrad'@'localhost' to database 'nosuchdb'"),
            ("no option file", self.box.file("none.cnf"), f"open({self.box.file('none.cnf')}): No such file or directory"),
        ]


if __name__ == "__main__":
    unittest.main()
