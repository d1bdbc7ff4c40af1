#pragma once
// The "pgsql" method: virtual users in a PostgreSQL table that every server of a fleet
// reads; the method's configuration is a libpq connection string in keyword form. The
// user found by the last check stays cached, without its hash.

#include <optional>
#include <string>

class pgsql_connection;

int pgsql_backend_init(const char* config);
int pgsql_backend_check(const char* user, const char* password);
void pgsql_backend_end();
int pgsql_backend_is_group_member(const char* user, const char* group);
std::optional<std::string> pgsql_backend_get_home(const char* user);

// The connection that init made, for the tool's changes to the same table: none before
// init, after end, or when init could not connect.
pgsql_connection* pgsql_backend_connection();
