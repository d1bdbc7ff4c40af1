#include "auth/mysql_backend.h"

#include "auth/mysql_connection.h"
#include "auth/mysql_users.h"
#include "auth/virtual_user_cache.h"

#include <memory>

namespace {

std::unique_ptr<mysql_connection> database;

// Without a connection nobody is found; a database error is logged and finds nobody too.
int look_up(const char* user, text_user* record)
{
    return mysql_users_get(database.get(), user, record);
}

// The group and home questions read the row without its hash.
int query(const char* user, text_user* record)
{
    return mysql_users_get(database.get(), user, record, table_fields::without_hash);
}

virtual_user_cache cache(look_up, query);

} // namespace

int mysql_backend_init(const char* config)
{
    if (config == nullptr)
        return -1;
    database.reset();
    database = mysql_connection::open(config);
    return database ? 0 : -1;
}

int mysql_backend_check(const char* user, const char* password)
{
    return cache.check(user, password);
}

void mysql_backend_end()
{
    database.reset();
    cache.clear();
}

int mysql_backend_is_group_member(const char* user, const char* group)
{
    return cache.is_group_member(user, group);
}

std::optional<std::string> mysql_backend_get_home(const char* user)
{
    return cache.get_home(user);
}

mysql_connection* mysql_backend_connection()
{
    return database.get();
}
