#include "auth/pgsql_backend.h"

#include "auth/pgsql_connection.h"
#include "auth/pgsql_users.h"
#include "auth/virtual_user_cache.h"

#include <memory>

namespace {

std::unique_ptr<pgsql_connection> database;

// Without a connection nobody is found; a database error is logged and finds nobody too.
int look_up(const char* user, text_user* record)
{
    return pgsql_users_get(database.get(), user, record);
}

// The group and home questions read the row without its hash.
int query(const char* user, text_user* record)
{
    return pgsql_users_get(database.get(), user, record, pgsql_fields::without_hash);
}

virtual_user_cache cache(look_up, query);

} // namespace

int pgsql_backend_init(const char* config)
{
    if (config == nullptr)
        return -1;
    database.reset();
    database = pgsql_connection::open(config);
    return database ? 0 : -1;
}

int pgsql_backend_check(const char* user, const char* password)
{
    return cache.check(user, password);
}

void pgsql_backend_end()
{
    database.reset();
    cache.clear();
}

int pgsql_backend_is_group_member(const char* user, const char* group)
{
    return cache.is_group_member(user, group);
}

std::optional<std::string> pgsql_backend_get_home(const char* user)
{
    return cache.get_home(user);
}

pgsql_connection* pgsql_backend_connection()
{
    return database.get();
}
