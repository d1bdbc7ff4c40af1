#pragma once
// The table of virtual users, one row per user with the four fields of a text user line:
//   kestrad_users (name text PRIMARY KEY, groupname text, home text, hash text)
// Each operation is one statement, atomic on its own, so concurrent tools on several hosts
// never see or leave half a change.

#include "auth/pgsql_connection.h"
#include "auth/user_table.h"
#include "textuser/textuser.h"

// Fills the record with the user's row; on any other answer the record is empty.
[[nodiscard]] table_result pgsql_users_find(pgsql_connection& database, const char* name, text_user* user,
                                            table_fields fields = table_fields::with_hash);
// Adds the row unless the name is taken. A record without all four fields fails.
[[nodiscard]] table_result pgsql_users_insert(pgsql_connection& database, const text_user& user);
// Replaces the group, home and hash of the row named by the record's name.
[[nodiscard]] table_result pgsql_users_update(pgsql_connection& database, const text_user& user);
[[nodiscard]] table_result pgsql_users_delete(pgsql_connection& database, const char* name);
