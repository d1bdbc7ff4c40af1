#include "auth/pgsql_connection.h"

#include "base/clock.h"
#include "base/log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <poll.h>
#include <string>

namespace {

// libpq's messages run over several lines ("...failed: No such file or directory\n\tIs
// the server running locally..."); a log record is one line, so the breaks become spaces.
std::string one_line(const char* text)
{
    std::string line;
    bool broken = false;
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        if (*p == '\n' || *p == '\r') {
            broken = true;
        } else if (broken && (*p == ' ' || *p == '\t')) {
            continue;
        } else {
            if (broken && !line.empty())
                line += ' ';
            broken = false;
            line += *p;
        }
    }
    return line;
}

// The server's own words when it answered; libpq's account of the connection otherwise.
std::string failure_reason(PGconn* conn, const PGresult* result)
{
    if (result != nullptr) {
        if (const char* primary = libpq().PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY))
            return one_line(primary);
        const char* message = libpq().PQresultErrorMessage(result);
        if (message != nullptr && *message != '\0')
            return one_line(message);
    }
    return one_line(libpq().PQerrorMessage(conn));
}

// Left alone, libpq prints the server's notices on standard error, which the tool keeps
// for nothing; a notice worth having (the server ending the session) goes to the log.
void log_notice(void*, const char* message)
{
    try {
        log_plain("pgsql: %s", one_line(message).c_str());
    } catch (const std::bad_alloc&) {
    }
}

// After a cancel the server says at once that the statement stopped; a session that
// does not say so within this time is given up.
constexpr auto cancel_grace = std::chrono::seconds(2);

database_outage::time_point now()
{
    return clock_seam::current().monotonic();
}

bool readable(int socket)
{
    pollfd waiting{socket, POLLIN, 0};
    return poll(&waiting, 1, 0) > 0;
}

// Waits until the socket has something to read, or until the deadline: whether it has.
bool readable_by(int socket, database_outage::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now()).count();
        if (left <= 0)
            return false;
        pollfd waiting{socket, POLLIN, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return true; // libpq's own read reports what is wrong with the socket
    }
}

bool succeeded(const PGresult* result)
{
    if (result == nullptr)
        return false;
    const ExecStatusType status = libpq().PQresultStatus(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// The database's name is where the string goes to connect, and libpq would take a string
// that is neither keywords nor a URI for a name, as a path left over from the text method
// would be; such a string is refused as the keyword parser refuses it. False after a log
// line with the parser's reason.
bool in_keyword_or_uri_form(const char* conninfo)
{
    char* error = nullptr;
    PQconninfoOption* options = libpq().PQconninfoParse(conninfo, &error);
    if (options == nullptr) {
        const std::unique_ptr<char, void (*)(void*)> reason(error, libpq().PQfreemem);
        if (reason == nullptr)
            throw std::bad_alloc();
        log_plain("PQconninfoParse: %s", one_line(reason.get()).c_str());
        return false;
    }
    libpq().PQconninfoFree(options);
    return true;
}

struct pg_cancel_freer {
    void operator()(PGcancel* cancel) const noexcept { libpq().PQfreeCancel(cancel); }
};

std::string label(const pgsql_statement& statement)
{
    return std::string("PQsendQueryParams(") + statement.name + ")";
}

} // namespace

std::unique_ptr<pgsql_connection> pgsql_connection::open(const char* conninfo) noexcept
{
    if (conninfo == nullptr || libpq_load() != 0)
        return nullptr;
    try {
        if (!in_keyword_or_uri_form(conninfo))
            return nullptr;
        // The bound comes first, so that a connect_timeout of the string takes its place.
        const std::string bound = std::to_string(database_statement_bound.count());
        const char* const keywords[] = {"connect_timeout", "dbname", nullptr};
        const char* const values[] = {bound.c_str(), conninfo, nullptr};
        unique_pg_conn conn(libpq().PQconnectdbParams(keywords, values, 1));
        if (!conn)
            throw std::bad_alloc();
        if (libpq().PQstatus(conn.get()) != CONNECTION_OK) {
            log_plain("PQconnectdbParams: %s", one_line(libpq().PQerrorMessage(conn.get())).c_str());
            return nullptr;
        }
        libpq().PQsetNoticeProcessor(conn.get(), log_notice, nullptr);
        return std::unique_ptr<pgsql_connection>(new pgsql_connection(std::move(conn)));
    } catch (const std::bad_alloc&) {
        log_plain("PQconnectdbParams: %s", "out of memory");
        return nullptr;
    }
}

bool pgsql_connection::usable()
{
    if (abandoned_)
        return false;
    // A server that ended the session while we were idle has sent its last words and
    // closed the stream; reading them now shows the break before a statement is sent.
    for (int reads = 0; reads < 4 && libpq().PQstatus(conn_.get()) == CONNECTION_OK; ++reads) {
        if (!readable(libpq().PQsocket(conn_.get())) || libpq().PQconsumeInput(conn_.get()) == 0)
            break;
    }
    return libpq().PQstatus(conn_.get()) == CONNECTION_OK;
}

bool pgsql_connection::reset(std::string& reason)
{
    libpq().PQreset(conn_.get());
    abandoned_ = false;
    if (libpq().PQstatus(conn_.get()) == CONNECTION_OK)
        return true;
    reason = "PQreset: " + one_line(libpq().PQerrorMessage(conn_.get()));
    return false;
}

// Waits for every result of the statement sent last and keeps the first (an error comes
// first). False when the deadline passed first.
bool pgsql_connection::collect(unique_pg_result& result, database_outage::time_point deadline)
{
    for (;;) {
        while (libpq().PQisBusy(conn_.get()) == 0) {
            PGresult* next = libpq().PQgetResult(conn_.get());
            if (next == nullptr)
                return true;
            if (result)
                libpq().PQclear(next);
            else
                result.reset(next);
        }
        if (!readable_by(libpq().PQsocket(conn_.get()), deadline))
            return false;
        // A connection that broke leaves its error as the result that follows, or nothing
        // more to wait for.
        if (libpq().PQconsumeInput(conn_.get()) == 0 && libpq().PQisBusy(conn_.get()) != 0) {
            abandoned_ = true;
            return true;
        }
    }
}

pgsql_connection::outcome pgsql_connection::cancel(const pgsql_statement& statement)
{
    const std::string reason = label(statement) + ": no answer within " +
                               std::to_string(database_statement_bound.count()) + " s, cancelled";
    const std::unique_ptr<PGcancel, pg_cancel_freer> request(libpq().PQgetCancel(conn_.get()));
    char error[256] = "";
    unique_pg_result late;
    if (!request || libpq().PQcancel(request.get(), error, sizeof error) == 0 ||
        !collect(late, now() + cancel_grace)) {
        abandoned_ = true;
        return {nullptr, ending::silent, reason};
    }
    abandoned_ = libpq().PQtransactionStatus(conn_.get()) != PQTRANS_IDLE;
    // The answer may have come after all, just before the cancel reached the server.
    if (succeeded(late.get()))
        return {std::move(late), ending::answered, {}};
    return {nullptr, ending::silent, reason};
}

pgsql_connection::outcome pgsql_connection::attempt(const pgsql_statement& statement, const char* const* values)
{
    if (libpq().PQsendQueryParams(conn_.get(), statement.sql, statement.parameters, nullptr, values, nullptr,
                                  nullptr, 0) == 0) {
        const ending how = libpq().PQstatus(conn_.get()) == CONNECTION_OK ? ending::refused : ending::broken;
        return {nullptr, how, label(statement) + ": " + failure_reason(conn_.get(), nullptr)};
    }
    unique_pg_result result;
    if (!collect(result, now() + database_statement_bound))
        return cancel(statement);
    if (libpq().PQstatus(conn_.get()) != CONNECTION_OK)
        return {nullptr, ending::broken, label(statement) + ": " + failure_reason(conn_.get(), result.get())};
    if (!succeeded(result.get()))
        return {nullptr, ending::refused, label(statement) + ": " + failure_reason(conn_.get(), result.get())};
    return {std::move(result), ending::answered, {}};
}

unique_pg_result pgsql_connection::run(const pgsql_statement& statement, const char* const* values) noexcept
{
    try {
        return run_statement(statement, values);
    } catch (const std::bad_alloc&) {
        // Nothing more may be allocated here.
        log_plain("PQsendQueryParams(%s): %s", statement.name, "out of memory");
        return nullptr;
    }
}

unique_pg_result pgsql_connection::run_statement(const pgsql_statement& statement, const char* const* values)
{
    if (!outage_.may_try())
        return nullptr;
    std::string reason;
    bool was_reset = false;
    if (!usable()) {
        if (!reset(reason)) {
            outage_.failed(reason);
            return nullptr;
        }
        was_reset = true;
    }
    outcome out = attempt(statement, values);
    // The break may only show when the statement is sent: then a statement that may run
    // twice gets one more try on a new session.
    if (out.how == ending::broken && !was_reset && statement.repeatable) {
        if (!reset(reason)) {
            outage_.failed(reason);
            return nullptr;
        }
        out = attempt(statement, values);
    }
    switch (out.how) {
    case ending::answered:
        outage_.answered();
        return std::move(out.result);
    case ending::refused:
        outage_.answered();
        log_message(out.reason);
        return nullptr;
    case ending::broken:
    case ending::silent:
        break;
    }
    outage_.failed(out.reason);
    return nullptr;
}
