#include "auth/mariadb_library.h"

#include "auth/client_library.h"

namespace {

mariadb_functions table{};
client_library_state state;

} // namespace

#define MARIADB_FUNCTION(name) client_function(table.name, #name)

int mariadb_load() noexcept
{
    return load_client_library(state, mariadb_file,
                               {
                                   MARIADB_FUNCTION(mysql_close),
                                   MARIADB_FUNCTION(mysql_errno),
                                   MARIADB_FUNCTION(mysql_error),
                                   MARIADB_FUNCTION(mysql_get_socket),
                                   MARIADB_FUNCTION(mysql_init),
                                   MARIADB_FUNCTION(mysql_options),
                                   MARIADB_FUNCTION(mysql_real_connect),
                                   MARIADB_FUNCTION(mysql_stmt_affected_rows),
                                   MARIADB_FUNCTION(mysql_stmt_bind_param),
                                   MARIADB_FUNCTION(mysql_stmt_bind_result),
                                   MARIADB_FUNCTION(mysql_stmt_close),
                                   MARIADB_FUNCTION(mysql_stmt_errno),
                                   MARIADB_FUNCTION(mysql_stmt_error),
                                   MARIADB_FUNCTION(mysql_stmt_execute),
                                   MARIADB_FUNCTION(mysql_stmt_fetch),
                                   MARIADB_FUNCTION(mysql_stmt_fetch_column),
                                   MARIADB_FUNCTION(mysql_stmt_field_count),
                                   MARIADB_FUNCTION(mysql_stmt_init),
                                   MARIADB_FUNCTION(mysql_stmt_param_count),
                                   MARIADB_FUNCTION(mysql_stmt_prepare),
                               });
}

const mariadb_functions& mariadb() noexcept
{
    return table;
}
