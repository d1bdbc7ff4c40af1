#pragma once
// The table of virtual users, one row per user with the four fields of a text user line:
//   kestrad_users (name text PRIMARY KEY, groupname text, home text, hash text)
// Each operation is one statement, atomic on its own, so concurrent tools on several hosts
// never see or leave half a change.

#include "auth/pgsql_connection.h"
#include "textuser/textuser.h"

enum class pgsql_result {
    done,   // found, inserted, updated or deleted
    absent, // no row of that name (find, update, delete)
    taken,  // a row of that name was there already (insert)
    failed, // the database could not answer; the reason is logged
};

// What a lookup reads of the row: all four fields for a password check, everything but the
// hash for the group and home questions, which have no use for it.
enum class pgsql_fields { with_hash, without_hash };

// Fills the record with the user's row; on any other answer the record is empty.
[[nodiscard]] pgsql_result pgsql_users_find(pgsql_connection& database, const char* name, text_user* user,
                                            pgsql_fields fields = pgsql_fields::with_hash);
// The same as a lookup of the text user file answers: 0 when the user was found, -1 with
// the record empty otherwise (no connection, no such row, or a failure that is logged).
[[nodiscard]] int pgsql_users_get(pgsql_connection* database, const char* name, text_user* user,
                                  pgsql_fields fields = pgsql_fields::with_hash);
// Adds the row unless the name is taken. A record without all four fields fails.
[[nodiscard]] pgsql_result pgsql_users_insert(pgsql_connection& database, const text_user& user);
// Replaces the group, home and hash of the row named by the record's name.
[[nodiscard]] pgsql_result pgsql_users_update(pgsql_connection& database, const text_user& user);
[[nodiscard]] pgsql_result pgsql_users_delete(pgsql_connection& database, const char* name);
