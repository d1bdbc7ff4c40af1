/*
 * Loads MariaDB Connector/C once into a file-scope function table that mariadb() hands out.
 */
#include "auth/mariadb_library.h"

#include "auth/client_library.h"

namespace {

mariadb_functions table{};
client_library_state state;

} // namespace

// Pairs each listed function's member with its symbol name.
#define MARIADB_LOAD(name) client_function(table.name, #name),

int mariadb_load() noexcept
{
    return load_client_library(state, mariadb_file, {MARIADB_FUNCTIONS(MARIADB_LOAD)});
}

const mariadb_functions& mariadb() noexcept
{
    return table;
}
