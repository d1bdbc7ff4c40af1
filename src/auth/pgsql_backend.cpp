/*
 * Serves the "pgsql" method by forwarding each call to one file-local database_backend, which
 * pairs pgsql_connection with pgsql_users_find; init, check, end, the lookups and the connection
 * accessor therefore share that single object's state.
 */
#include "auth/pgsql_backend.h"

#include "auth/database_backend.h"
#include "auth/pgsql_users.h"

namespace {

// One object for the whole process: every function below acts on this same instance.
database_backend<pgsql_connection, pgsql_users_find> backend;

} // namespace

int pgsql_backend_init(const char* config)
{
    return backend.init(config);
}

int pgsql_backend_check(const char* user, const char* password)
{
    return backend.check(user, password);
}

void pgsql_backend_end()
{
    backend.end();
}

int pgsql_backend_is_group_member(const char* user, const char* group)
{
    return backend.is_group_member(user, group);
}

std::optional<std::string> pgsql_backend_get_home(const char* user)
{
    return backend.get_home(user);
}

pgsql_connection* pgsql_backend_connection()
{
    return backend.connection();
}
