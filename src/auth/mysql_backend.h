#pragma once
// The "mysql" method: virtual users in a MySQL or MariaDB table that every server of a
// fleet reads; the method's configuration is the path of an option file in MySQL's own
// format, whose groups [client] and [kestrad] say where the server is and who logs in. The
// user found by the last check stays cached, without its hash.

#include <optional>
#include <string>

class mysql_connection;

int mysql_backend_init(const char* config);
int mysql_backend_check(const char* user, const char* password);
void mysql_backend_end();
int mysql_backend_is_group_member(const char* user, const char* group);
std::optional<std::string> mysql_backend_get_home(const char* user);

// The connection that init made, for the tool's changes to the same table: none before
// init, after end, or when init could not connect.
mysql_connection* mysql_backend_connection();
