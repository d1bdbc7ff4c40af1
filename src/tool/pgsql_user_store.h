/*
 * Binds the generic table store to PostgreSQL: pgsql_table supplies the connection type and the
 * static operations that table_user_store calls, each forwarding to the back-end's shared
 * connection or a pgsql_users function, and pgsql_user_store is the store built on them.
 */
#pragma once
// The virtual users of the "pgsql" method, in the PostgreSQL table; the configuration is
// the method's libpq connection string.

#include "auth/pgsql_backend.h"
#include "auth/pgsql_users.h"
#include "tool/table_user_store.h"

struct pgsql_table {
    using connection = pgsql_connection;
    static connection* shared() { return pgsql_backend_connection(); }
    static std::unique_ptr<connection> open(const char* conninfo) { return pgsql_connection::open(conninfo); }
    static int get(connection* database, const char* name, text_user* user)
    {
        // The lookup goes through the shared table_users_get helper, with pgsql_users_find as the
        // finder it runs.
        return table_users_get<pgsql_connection, pgsql_users_find>(database, name, user);
    }
    static table_result insert(connection& database, const text_user& user)
    {
        return pgsql_users_insert(database, user);
    }
    static table_result update(connection& database, const text_user& user)
    {
        return pgsql_users_update(database, user);
    }
    static table_result remove(connection& database, const char* name) { return pgsql_users_delete(database, name); }
};

using pgsql_user_store = table_user_store<pgsql_table>;
