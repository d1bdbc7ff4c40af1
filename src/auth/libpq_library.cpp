#include "auth/libpq_library.h"

#include "auth/client_library.h"

namespace {

libpq_functions table{};
client_library_state state;

} // namespace

#define LIBPQ_FUNCTION(name) client_function(table.name, #name)

int libpq_load() noexcept
{
    return load_client_library(state, libpq_file,
                               {
                                   LIBPQ_FUNCTION(PQclear),
                                   LIBPQ_FUNCTION(PQcmdTuples),
                                   LIBPQ_FUNCTION(PQconnectdb),
                                   LIBPQ_FUNCTION(PQconsumeInput),
                                   LIBPQ_FUNCTION(PQerrorMessage),
                                   LIBPQ_FUNCTION(PQexecPrepared),
                                   LIBPQ_FUNCTION(PQfinish),
                                   LIBPQ_FUNCTION(PQgetlength),
                                   LIBPQ_FUNCTION(PQgetvalue),
                                   LIBPQ_FUNCTION(PQntuples),
                                   LIBPQ_FUNCTION(PQprepare),
                                   LIBPQ_FUNCTION(PQreset),
                                   LIBPQ_FUNCTION(PQresultErrorField),
                                   LIBPQ_FUNCTION(PQresultErrorMessage),
                                   LIBPQ_FUNCTION(PQresultStatus),
                                   LIBPQ_FUNCTION(PQsetNoticeProcessor),
                                   LIBPQ_FUNCTION(PQsocket),
                                   LIBPQ_FUNCTION(PQstatus),
                               });
}

const libpq_functions& libpq() noexcept
{
    return table;
}
