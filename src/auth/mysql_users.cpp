#include "auth/mysql_users.h"

#include "base/log.h"

#include <new>

namespace {

// The name is the primary key: a lookup reads one row through its index, however many
// users the table holds.
const mysql_statement find_user{"kestrad_find_user", "SELECT groupname, home, hash FROM kestrad_users WHERE name = ?",
                                true};
const mysql_statement find_entry{"kestrad_find_entry", "SELECT groupname, home FROM kestrad_users WHERE name = ?",
                                 true};
// An add that finds the name taken by then changes nothing; the duplicate key says so.
const mysql_statement insert_user{
    "kestrad_insert_user", "INSERT INTO kestrad_users (name, groupname, home, hash) VALUES (?, ?, ?, ?)", false};
const mysql_statement update_user{
    "kestrad_update_user", "UPDATE kestrad_users SET groupname = ?, home = ?, hash = ? WHERE name = ?", true};
// Not repeatable: a second run after a lost answer would find the row gone.
const mysql_statement delete_user{"kestrad_delete_user", "DELETE FROM kestrad_users WHERE name = ?", false};

// One row changed (or found, for an update), or none: the other answer the statement gives.
table_result by_count(const mysql_outcome& outcome, table_result none)
{
    switch (outcome.status) {
    case mysql_statement_status::ran:
        return outcome.rows == 0 ? none : table_result::done;
    case mysql_statement_status::duplicate:
        return table_result::taken;
    case mysql_statement_status::failed:
        break;
    }
    return table_result::failed;
}

} // namespace

table_result mysql_users_find(mysql_connection& database, const char* name, text_user* user, table_fields fields)
{
    if (user == nullptr)
        return table_result::failed;
    kestrad_textuser_free(user);
    if (name == nullptr)
        return table_result::failed;
    const bool with_hash = fields == table_fields::with_hash;
    // The values come as secrets, so that the hash is wiped wherever it goes.
    std::vector<secret> row;
    const mysql_outcome outcome = database.run(with_hash ? find_user : find_entry, {name}, &row);
    if (outcome.status != mysql_statement_status::ran)
        return table_result::failed;
    if (outcome.rows == 0)
        return table_result::absent;
    if (row.size() != (with_hash ? 3U : 2U))
        return table_result::failed;
    try {
        user->name = name;
        user->group = std::string(row[0].view());
        user->home = std::string(row[1].view());
        if (with_hash)
            user->hash = std::move(row[2]);
    } catch (const std::bad_alloc&) {
        kestrad_textuser_free(user);
        log_plain("mysql: %s", "out of memory");
    }
    return user->name ? table_result::done : table_result::failed;
}

table_result mysql_users_insert(mysql_connection& database, const text_user& user)
{
    if (!holds_every_field(user))
        return table_result::failed;
    return by_count(database.run(insert_user, {*user.name, *user.group, *user.home, user.hash->view()}),
                    table_result::taken);
}

table_result mysql_users_update(mysql_connection& database, const text_user& user)
{
    if (!holds_every_field(user))
        return table_result::failed;
    return by_count(database.run(update_user, {*user.group, *user.home, user.hash->view(), *user.name}),
                    table_result::absent);
}

table_result mysql_users_delete(mysql_connection& database, const char* name)
{
    if (name == nullptr)
        return table_result::failed;
    return by_count(database.run(delete_user, {name}), table_result::absent);
}
