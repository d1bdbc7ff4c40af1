/*
 * Loads libpq once into a file-scope function table that libpq() hands out.
 */
#include "auth/libpq_library.h"

#include "auth/client_library.h"

namespace {

libpq_functions table{};
client_library_state state;

} // namespace

// Each listed name fills its own member.
#define LIBPQ_LOAD(name) client_function(table.name, #name),

int libpq_load() noexcept
{
    return load_client_library(state, libpq_file, {LIBPQ_FUNCTIONS(LIBPQ_LOAD)});
}

const libpq_functions& libpq() noexcept
{
    return table;
}
