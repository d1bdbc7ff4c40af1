/*
 * Gives the mysql method's entry points one file-scope database_backend over mysql_connection,
 * each forwarding to its same-named member.
 */
#include "auth/mysql_backend.h"

#include "auth/database_backend.h"
#include "auth/mysql_users.h"

namespace {

// The one instance; its connection is a static member of this backend type, which is how its
// cache's look-ups reach it.
database_backend<mysql_connection, mysql_users_find> backend;

} // namespace

int mysql_backend_init(const char* config)
{
    return backend.init(config);
}

int mysql_backend_check(const char* user, const char* password)
{
    return backend.check(user, password);
}

void mysql_backend_end()
{
    backend.end();
}

int mysql_backend_is_group_member(const char* user, const char* group)
{
    return backend.is_group_member(user, group);
}

std::optional<std::string> mysql_backend_get_home(const char* user)
{
    return backend.get_home(user);
}

mysql_connection* mysql_backend_connection()
{
    return backend.connection();
}
