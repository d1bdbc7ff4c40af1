#include "auth/pgsql_users.h"

#include "base/log.h"

#include <cstring>
#include <new>
#include <string.h>

namespace {

// The name is the primary key: a lookup reads one row through its index, however many
// users the table holds.
const pgsql_statement find_user{
    "kestrad_find_user", "SELECT groupname, home, hash FROM kestrad_users WHERE name = $1", 1, true};
const pgsql_statement find_entry{
    "kestrad_find_entry", "SELECT groupname, home FROM kestrad_users WHERE name = $1", 1, true};
// An add that finds the name taken by then changes nothing and says so by its count.
const pgsql_statement insert_user{"kestrad_insert_user",
                                  "INSERT INTO kestrad_users (name, groupname, home, hash) VALUES ($1, $2, $3, $4) "
                                  "ON CONFLICT (name) DO NOTHING",
                                  4, false};
const pgsql_statement update_user{
    "kestrad_update_user", "UPDATE kestrad_users SET groupname = $2, home = $3, hash = $4 WHERE name = $1", 4, true};
// Not repeatable: a second run after a lost answer would find the row gone.
const pgsql_statement delete_user{"kestrad_delete_user", "DELETE FROM kestrad_users WHERE name = $1", 1, false};

// One row changed, or none: the other answer the statement gives when it ran.
table_result by_count(const unique_pg_result& result, table_result none)
{
    if (!result)
        return table_result::failed;
    return std::strcmp(libpq().PQcmdTuples(result.get()), "0") == 0 ? none : table_result::done;
}

table_result write_row(pgsql_connection& database, const pgsql_statement& statement, const text_user& user,
                       table_result none)
{
    if (!holds_every_field(user))
        return table_result::failed;
    const char* values[] = {user.name->c_str(), user.group->c_str(), user.home->c_str(), user.hash->c_str()};
    return by_count(database.run(statement, values), none);
}

} // namespace

table_result pgsql_users_find(pgsql_connection& database, const char* name, text_user* user, table_fields fields)
{
    if (user == nullptr)
        return table_result::failed;
    kestrad_textuser_free(user);
    if (name == nullptr)
        return table_result::failed;
    const bool with_hash = fields == table_fields::with_hash;
    const char* values[] = {name};
    const unique_pg_result result = database.run(with_hash ? find_user : find_entry, values);
    if (!result)
        return table_result::failed;
    if (libpq().PQntuples(result.get()) == 0)
        return table_result::absent;
    try {
        user->name = name;
        user->group = libpq().PQgetvalue(result.get(), 0, 0);
        user->home = libpq().PQgetvalue(result.get(), 0, 1);
        if (with_hash)
            user->hash = libpq().PQgetvalue(result.get(), 0, 2);
    } catch (const std::bad_alloc&) {
        kestrad_textuser_free(user);
        log_plain("pgsql: %s", "out of memory");
    }
    // libpq frees its result without wiping it; the hash leaves no copy behind there.
    if (with_hash)
        explicit_bzero(libpq().PQgetvalue(result.get(), 0, 2), static_cast<std::size_t>(libpq().PQgetlength(result.get(), 0, 2)));
    return user->name ? table_result::done : table_result::failed;
}

table_result pgsql_users_insert(pgsql_connection& database, const text_user& user)
{
    return write_row(database, insert_user, user, table_result::taken);
}

table_result pgsql_users_update(pgsql_connection& database, const text_user& user)
{
    return write_row(database, update_user, user, table_result::absent);
}

table_result pgsql_users_delete(pgsql_connection& database, const char* name)
{
    if (name == nullptr)
        return table_result::failed;
    const char* values[] = {name};
    return by_count(database.run(delete_user, values), table_result::absent);
}
