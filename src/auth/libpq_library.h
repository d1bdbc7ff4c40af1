#pragma once
// libpq, opened when the "pgsql" method first needs it. The code is compiled against
// libpq's header for its types and constants, and calls its functions through this one
// table; nothing is linked, so no other method pays for libpq and what it brings along.

#include <libpq-fe.h>

// The run-time name of the library, the one its package installs.
inline constexpr const char libpq_file[] = "libpq.so.5";

// Every function that the method calls, named once: the table's members and its load are
// both made from this list, so that no member is ever left unfilled.
#define LIBPQ_FUNCTIONS(X) \
    X(PQcancel) \
    X(PQclear) \
    X(PQcmdTuples) \
    X(PQconnectdbParams) \
    X(PQconninfoFree) \
    X(PQconninfoParse) \
    X(PQconsumeInput) \
    X(PQerrorMessage) \
    X(PQfinish) \
    X(PQfreemem) \
    X(PQfreeCancel) \
    X(PQgetCancel) \
    X(PQgetlength) \
    X(PQgetResult) \
    X(PQgetvalue) \
    X(PQisBusy) \
    X(PQntuples) \
    X(PQreset) \
    X(PQresultErrorField) \
    X(PQresultErrorMessage) \
    X(PQresultStatus) \
    X(PQsendQueryParams) \
    X(PQsetNoticeProcessor) \
    X(PQsocket) \
    X(PQstatus) \
    X(PQtransactionStatus)

struct libpq_functions {
// The argument names a member, which no parentheses may enclose.
#define LIBPQ_MEMBER(name) decltype(&::name) name; // NOLINT(bugprone-macro-parentheses)
    LIBPQ_FUNCTIONS(LIBPQ_MEMBER)
#undef LIBPQ_MEMBER
};

// Opens libpq and fills the table the first time; later calls find it filled. 0 when the
// table is ready, -1 after one log line that names the library and what was missing.
[[nodiscard]] int libpq_load() noexcept;

// The table; its functions may be called only after libpq_load() gave 0.
[[nodiscard]] const libpq_functions& libpq() noexcept;
