/*
 * Carries out the user-maintenance steps against the PostgreSQL users table. Each step first asks
 * database() for a connection, preferring the one the back-end already holds and otherwise opening
 * one of the store's own, then maps the table's answer onto the store_result that the maintenance
 * actions expect. A step that gets no connection fails without touching the table.
 */
#include "tool/pgsql_user_store.h"

#include "auth/pgsql_backend.h"
#include "auth/pgsql_users.h"

namespace {

// Each pgsql_result maps to the store_result of the same meaning; failed, and any value outside
// the four listed cases, falls through to failed.
store_result result_of(pgsql_result result)
{
    switch (result) {
    case pgsql_result::done:
        return store_result::done;
    case pgsql_result::taken:
        return store_result::exists;
    case pgsql_result::absent:
        return store_result::missing;
    case pgsql_result::failed:
        break;
    }
    return store_result::failed;
}

} // namespace

pgsql_connection* pgsql_user_store::database() const
{
    if (pgsql_connection* shared = pgsql_backend_connection())
        return shared;
    // own_ keeps an opened connection for later steps; when open gives none, own_ stays empty and
    // the next step tries again instead of remembering the failure.
    if (!own_)
        own_ = pgsql_connection::open(conninfo_.c_str());
    return own_.get();
}

int pgsql_user_store::find(const char* name, text_user& user) const
{
    return pgsql_users_get(database(), name, &user);
}

store_result pgsql_user_store::add(const text_user& user) const
{
    pgsql_connection* connection = database();
    if (connection == nullptr)
        return store_result::failed;
    return result_of(pgsql_users_insert(*connection, user));
}

store_result pgsql_user_store::replace(const char* name, const text_user& user) const
{
    // The row is found by the record's name; a record under another name would rename the
    // user, which no action asks for.
    if (name == nullptr || !user.name || *user.name != name)
        return store_result::failed;
    pgsql_connection* connection = database();
    if (connection == nullptr)
        return store_result::failed;
    return result_of(pgsql_users_update(*connection, user));
}

store_result pgsql_user_store::remove(const char* name) const
{
    pgsql_connection* connection = database();
    if (connection == nullptr)
        return store_result::failed;
    return result_of(pgsql_users_delete(*connection, name));
}
