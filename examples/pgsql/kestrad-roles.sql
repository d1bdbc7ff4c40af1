-- Two roles for the table of virtual users that kestrad-users.sql creates. Run it once,
-- after the schema, as a superuser or as the table's owner with CREATEROLE:
--   psql -h db1 -U postgres -d kestrad -f kestrad-roles.sql
-- then give each role its password (\password kestrad_server in psql) and put it in the
-- libpq password file of the hosts that use it.
--
-- kestrad_server: for every server of the fleet. A login reads one row, the name, the
-- group, the home and the hash, and a server changes nothing: it may read those four
-- columns and nothing else, so a server host that is broken into cannot rewrite anybody's
-- hash.
CREATE ROLE kestrad_server LOGIN;
-- kestrad_admin: for the hosts where administrators run kestrad-user -a, -e and -d.
CREATE ROLE kestrad_admin LOGIN;

REVOKE ALL ON kestrad_users FROM PUBLIC;
GRANT SELECT (name, groupname, home, hash) ON kestrad_users TO kestrad_server;
GRANT SELECT (name, groupname, home, hash), INSERT, UPDATE, DELETE ON kestrad_users TO kestrad_admin;
