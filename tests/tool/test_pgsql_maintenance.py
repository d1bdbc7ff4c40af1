"""-a, -e and -d with the "pgsql" method: the real binary on the private server that the
test fixture started, with the rows looked at through psql behind the tool's back; and on
a server of the test's own, which it stops before and during a run."""

import unittest

from tool import table_maintenance
from user_tables import PgsqlTable


class TableTest(table_maintenance.TableTest):
    Table = PgsqlTable


class TableMaintenance(table_maintenance.Maintenance, TableTest):
    pass


class ManyTools(table_maintenance.ManyTools, TableTest):
    pass


class ServerThatGoesAway(table_maintenance.ServerThatGoesAway, TableTest):
    pass


if __name__ == "__main__":
    unittest.main()
