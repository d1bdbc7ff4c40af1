#pragma once
// The table of virtual users in MySQL or MariaDB, one row per user with the four fields of
// a text user line, kept as bytes so that names compare exactly as in the text file:
//   kestrad_users (name VARBINARY(2047) PRIMARY KEY, groupname, home, hash VARBINARY(2047))
// Each operation is one statement, atomic on its own, so concurrent tools on several hosts
// never see or leave half a change.

#include "auth/mysql_connection.h"
#include "auth/user_table.h"
#include "textuser/textuser.h"

// Fills the record with the user's row; on any other answer the record is empty.
[[nodiscard]] table_result mysql_users_find(mysql_connection& database, const char* name, text_user* user,
                                            table_fields fields = table_fields::with_hash);
// Adds the row unless the name is taken. A record without all four fields fails.
[[nodiscard]] table_result mysql_users_insert(mysql_connection& database, const text_user& user);
// Replaces the group, home and hash of the row named by the record's name.
[[nodiscard]] table_result mysql_users_update(mysql_connection& database, const text_user& user);
[[nodiscard]] table_result mysql_users_delete(mysql_connection& database, const char* name);
