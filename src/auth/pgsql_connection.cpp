#include "auth/pgsql_connection.h"

#include "base/log.h"

#include <algorithm>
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

bool readable(int socket)
{
    pollfd waiting{socket, POLLIN, 0};
    return poll(&waiting, 1, 0) > 0;
}

bool succeeded(const PGresult* result)
{
    if (result == nullptr)
        return false;
    const ExecStatusType status = libpq().PQresultStatus(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

} // namespace

std::unique_ptr<pgsql_connection> pgsql_connection::open(const char* conninfo) noexcept
{
    if (conninfo == nullptr || libpq_load() != 0)
        return nullptr;
    try {
        unique_pg_conn conn(libpq().PQconnectdb(conninfo));
        if (!conn)
            throw std::bad_alloc();
        if (libpq().PQstatus(conn.get()) != CONNECTION_OK) {
            log_plain("PQconnectdb: %s", one_line(libpq().PQerrorMessage(conn.get())).c_str());
            return nullptr;
        }
        libpq().PQsetNoticeProcessor(conn.get(), log_notice, nullptr);
        return std::unique_ptr<pgsql_connection>(new pgsql_connection(std::move(conn)));
    } catch (const std::bad_alloc&) {
        log_plain("PQconnectdb: %s", "out of memory");
        return nullptr;
    }
}

bool pgsql_connection::still_connected()
{
    // A server that ended the session while we were idle has sent its last words and
    // closed the stream; reading them now shows the break before a statement is sent.
    for (int reads = 0; reads < 4 && libpq().PQstatus(conn_.get()) == CONNECTION_OK; ++reads) {
        if (!readable(libpq().PQsocket(conn_.get())) || libpq().PQconsumeInput(conn_.get()) == 0)
            break;
    }
    return libpq().PQstatus(conn_.get()) == CONNECTION_OK;
}

bool pgsql_connection::reset()
{
    prepared_.clear();
    libpq().PQreset(conn_.get());
    if (libpq().PQstatus(conn_.get()) == CONNECTION_OK)
        return true;
    log_plain("PQreset: %s", one_line(libpq().PQerrorMessage(conn_.get())).c_str());
    return false;
}

unique_pg_result pgsql_connection::attempt(const pgsql_statement& statement, const char* const* values)
{
    if (std::find(prepared_.begin(), prepared_.end(), &statement) == prepared_.end()) {
        // Recorded first: a statement the server has prepared must never be prepared again
        // in the same session.
        prepared_.push_back(&statement);
        unique_pg_result prepared(
            libpq().PQprepare(conn_.get(), statement.name, statement.sql, statement.parameters, nullptr));
        if (!succeeded(prepared.get())) {
            prepared_.pop_back();
            log_plain("PQprepare(%s): %s", statement.name, failure_reason(conn_.get(), prepared.get()).c_str());
            return nullptr;
        }
    }
    unique_pg_result result(
        libpq().PQexecPrepared(conn_.get(), statement.name, statement.parameters, values, nullptr, nullptr, 0));
    if (!succeeded(result.get())) {
        log_plain("PQexecPrepared(%s): %s", statement.name, failure_reason(conn_.get(), result.get()).c_str());
        return nullptr;
    }
    return result;
}

unique_pg_result pgsql_connection::run(const pgsql_statement& statement, const char* const* values) noexcept
{
    try {
        return run_once_reset(statement, values);
    } catch (const std::bad_alloc&) {
        log_plain("PQexecPrepared(%s): %s", statement.name, "out of memory");
        return nullptr;
    }
}

unique_pg_result pgsql_connection::run_once_reset(const pgsql_statement& statement, const char* const* values)
{
    bool was_reset = false;
    if (!still_connected()) {
        if (!reset())
            return nullptr;
        was_reset = true;
    }
    unique_pg_result result = attempt(statement, values);
    // The break may only show when the statement is sent: then a statement that may run
    // twice gets one more try on a new session.
    if (!result && !was_reset && statement.repeatable && libpq().PQstatus(conn_.get()) != CONNECTION_OK && reset())
        result = attempt(statement, values);
    return result;
}
