#pragma once
// One connection to the user database. Statements are fixed texts sent with their
// parameters bound, each in one round trip as an unnamed statement: nothing a user typed
// ever becomes part of a statement's text, and nothing stays behind in the session, so
// the connection may lead to a pooler that gives every transaction whichever server
// session is free.

#include "auth/database_outage.h"
#include "auth/libpq_library.h"

#include <memory>
#include <string>

struct pg_conn_closer {
    void operator()(PGconn* conn) const noexcept { libpq().PQfinish(conn); }
};
using unique_pg_conn = std::unique_ptr<PGconn, pg_conn_closer>;

struct pg_result_clearer {
    void operator()(PGresult* result) const noexcept { libpq().PQclear(result); }
};
using unique_pg_result = std::unique_ptr<PGresult, pg_result_clearer>;

struct pgsql_statement {
    // Names the statement in the log.
    const char* name;
    const char* sql;
    int parameters;
    // Running it a second time gives what running it once gave, so a statement that a
    // broken connection cut off may run again after the reset without changing its answer.
    bool repeatable;
};

class pgsql_connection {
public:
    // Connects with a libpq connection string, which libpq keeps for reconnecting.
    // Connecting waits at most database_statement_bound unless the string sets its own
    // connect_timeout. None, after one log line with libpq's reason, when the database
    // cannot be reached or memory runs out.
    static std::unique_ptr<pgsql_connection> open(const char* conninfo) noexcept;

    pgsql_connection(const pgsql_connection&) = delete;
    pgsql_connection& operator=(const pgsql_connection&) = delete;

    // The statement's result, the rows or the command's count. None after a log line with
    // the server's message, after running out of memory, or while the database gives no
    // answer: unreachable, or silent for database_statement_bound, after which the
    // statement is cancelled. A connection found broken is made anew first; while the
    // database stays away, attempts are spaced and the log is kept short (database_outage).
    unique_pg_result run(const pgsql_statement& statement, const char* const* values) noexcept;

private:
    explicit pgsql_connection(unique_pg_conn conn) : conn_(std::move(conn)) {}

    // How a statement ended.
    enum class ending {
        answered, // the rows or the count
        refused,  // the server's error: the database is there
        broken,   // the connection broke
        silent,   // no answer within the bound; cancelled
    };
    struct outcome {
        unique_pg_result result;
        ending how;
        std::string reason;
    };

    bool usable();
    bool reset(std::string& reason);
    unique_pg_result run_statement(const pgsql_statement& statement, const char* const* values);
    outcome attempt(const pgsql_statement& statement, const char* const* values);
    bool collect(unique_pg_result& result, database_outage::time_point deadline);
    outcome cancel(const pgsql_statement& statement);

    unique_pg_conn conn_;
    database_outage outage_{"pgsql"};
    // A statement was cut off without its end being seen: the session may still be busy
    // with it, so the next statement goes to a new one.
    bool abandoned_ = false;
};
