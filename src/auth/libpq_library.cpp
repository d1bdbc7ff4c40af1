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
                                   LIBPQ_FUNCTION(PQcancel),
                                   LIBPQ_FUNCTION(PQclear),
                                   LIBPQ_FUNCTION(PQcmdTuples),
                                   LIBPQ_FUNCTION(PQconnectdbParams),
                                   LIBPQ_FUNCTION(PQconsumeInput),
                                   LIBPQ_FUNCTION(PQerrorMessage),
                                   LIBPQ_FUNCTION(PQfinish),
                                   LIBPQ_FUNCTION(PQfreeCancel),
                                   LIBPQ_FUNCTION(PQgetCancel),
                                   LIBPQ_FUNCTION(PQgetlength),
                                   LIBPQ_FUNCTION(PQgetResult),
                                   LIBPQ_FUNCTION(PQgetvalue),
                                   LIBPQ_FUNCTION(PQisBusy),
                                   LIBPQ_FUNCTION(PQntuples),
                                   LIBPQ_FUNCTION(PQreset),
                                   LIBPQ_FUNCTION(PQresultErrorField),
                                   LIBPQ_FUNCTION(PQresultErrorMessage),
                                   LIBPQ_FUNCTION(PQresultStatus),
                                   LIBPQ_FUNCTION(PQsendQueryParams),
                                   LIBPQ_FUNCTION(PQsetNoticeProcessor),
                                   LIBPQ_FUNCTION(PQsocket),
                                   LIBPQ_FUNCTION(PQstatus),
                                   LIBPQ_FUNCTION(PQtransactionStatus),
                               });
}

const libpq_functions& libpq() noexcept
{
    return table;
}
