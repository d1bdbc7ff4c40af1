#pragma once
// What the methods that keep their virtual users in a database table answer about it,
// whichever database that is: one row per user, with the four fields of a text user line.

#include "textuser/textuser.h"

enum class table_result {
    done,   // found, inserted, updated or deleted
    absent, // no row of that name (find, update, delete)
    taken,  // a row of that name was there already (insert)
    failed, // the database could not answer; the reason is logged
};

// What a lookup reads of the row: all four fields for a password check, everything but the
// hash for the group and home questions, which have no use for it.
enum class table_fields { with_hash, without_hash };

// Whether a record has the four fields that a row must have.
inline bool holds_every_field(const text_user& user)
{
    return user.name && user.group && user.home && user.hash;
}

// The lookup `find` answered as a lookup of the text user file answers: 0 when the user was
// found, -1 with the record empty otherwise (no connection, no such row, or a failure that
// is logged).
template <class Connection, table_result (*find)(Connection&, const char*, text_user*, table_fields)>
int table_users_get(Connection* database, const char* name, text_user* user,
                    table_fields fields = table_fields::with_hash)
{
    if (database == nullptr) {
        kestrad_textuser_free(user);
        return -1;
    }
    return find(*database, name, user, fields) == table_result::done ? 0 : -1;
}
