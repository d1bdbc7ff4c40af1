#pragma once
// What the methods that keep their virtual users in a database table answer about it,
// whichever database that is: one row per user, with the four fields of a text user line.

enum class table_result {
    done,   // found, inserted, updated or deleted
    absent, // no row of that name (find, update, delete)
    taken,  // a row of that name was there already (insert)
    failed, // the database could not answer; the reason is logged
};

// What a lookup reads of the row: all four fields for a password check, everything but the
// hash for the group and home questions, which have no use for it.
enum class table_fields { with_hash, without_hash };
