#pragma once
// libpq, opened when the "pgsql" method first needs it. The code is compiled against
// libpq's header for its types and constants, and calls its functions through this one
// table; nothing is linked, so no other method pays for libpq and what it brings along.

#include <libpq-fe.h>

// The run-time name of the library, the one its package installs.
inline constexpr const char libpq_file[] = "libpq.so.5";

struct libpq_functions {
    decltype(&::PQcancel) PQcancel;
    decltype(&::PQclear) PQclear;
    decltype(&::PQcmdTuples) PQcmdTuples;
    decltype(&::PQconnectdbParams) PQconnectdbParams;
    decltype(&::PQconsumeInput) PQconsumeInput;
    decltype(&::PQerrorMessage) PQerrorMessage;
    decltype(&::PQfinish) PQfinish;
    decltype(&::PQfreeCancel) PQfreeCancel;
    decltype(&::PQgetCancel) PQgetCancel;
    decltype(&::PQgetlength) PQgetlength;
    decltype(&::PQgetResult) PQgetResult;
    decltype(&::PQgetvalue) PQgetvalue;
    decltype(&::PQisBusy) PQisBusy;
    decltype(&::PQntuples) PQntuples;
    decltype(&::PQreset) PQreset;
    decltype(&::PQresultErrorField) PQresultErrorField;
    decltype(&::PQresultErrorMessage) PQresultErrorMessage;
    decltype(&::PQresultStatus) PQresultStatus;
    decltype(&::PQsendQueryParams) PQsendQueryParams;
    decltype(&::PQsetNoticeProcessor) PQsetNoticeProcessor;
    decltype(&::PQsocket) PQsocket;
    decltype(&::PQstatus) PQstatus;
    decltype(&::PQtransactionStatus) PQtransactionStatus;
};

// Opens libpq and fills the table the first time; later calls find it filled. 0 when the
// table is ready, -1 after one log line that names the library and what was missing.
[[nodiscard]] int libpq_load() noexcept;

// The table; its functions may be called only after libpq_load() gave 0.
[[nodiscard]] const libpq_functions& libpq() noexcept;
