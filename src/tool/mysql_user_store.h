#pragma once
// The virtual users of the "mysql" method, in the MySQL or MariaDB table; the configuration
// is the method's option file.

#include "auth/mysql_backend.h"
#include "auth/mysql_users.h"
#include "tool/table_user_store.h"

struct mysql_table {
    using connection = mysql_connection;
    static connection* shared() { return mysql_backend_connection(); }
    static std::unique_ptr<connection> open(const char* option_file) { return mysql_connection::open(option_file); }
    static int get(connection* database, const char* name, text_user* user)
    {
        return table_users_get<mysql_connection, mysql_users_find>(database, name, user);
    }
    static table_result insert(connection& database, const text_user& user)
    {
        return mysql_users_insert(database, user);
    }
    static table_result update(connection& database, const text_user& user)
    {
        return mysql_users_update(database, user);
    }
    static table_result remove(connection& database, const char* name) { return mysql_users_delete(database, name); }
};

using mysql_user_store = table_user_store<mysql_table>;
