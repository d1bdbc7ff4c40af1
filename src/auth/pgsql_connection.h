#pragma once
// One connection to the user database. Statements are fixed texts prepared once per
// session of the connection and run with bound parameters: nothing a user typed ever
// becomes part of a statement's text.

#include "auth/libpq_library.h"

#include <memory>
#include <vector>

struct pg_conn_closer {
    void operator()(PGconn* conn) const noexcept { libpq().PQfinish(conn); }
};
using unique_pg_conn = std::unique_ptr<PGconn, pg_conn_closer>;

struct pg_result_clearer {
    void operator()(PGresult* result) const noexcept { libpq().PQclear(result); }
};
using unique_pg_result = std::unique_ptr<PGresult, pg_result_clearer>;

struct pgsql_statement {
    const char* name;
    const char* sql;
    int parameters;
    // Running it a second time gives what running it once gave, so a statement that a
    // broken connection cut off may run again after the reset without changing its answer.
    bool repeatable;
};

class pgsql_connection {
public:
    // Connects with a libpq connection string in keyword form, which libpq keeps for
    // reconnecting. None, after one log line with libpq's reason, when the database
    // cannot be reached or memory runs out.
    static std::unique_ptr<pgsql_connection> open(const char* conninfo) noexcept;

    pgsql_connection(const pgsql_connection&) = delete;
    pgsql_connection& operator=(const pgsql_connection&) = delete;

    // The statement's result, the rows or the command's count; none after one log line
    // with the server's message (or after running out of memory). A connection found
    // broken is reset once first.
    unique_pg_result run(const pgsql_statement& statement, const char* const* values) noexcept;

private:
    explicit pgsql_connection(unique_pg_conn conn) : conn_(std::move(conn)) {}

    bool still_connected();
    bool reset();
    unique_pg_result run_once_reset(const pgsql_statement& statement, const char* const* values);
    unique_pg_result attempt(const pgsql_statement& statement, const char* const* values);

    unique_pg_conn conn_;
    // What the server has prepared in the current session; a reset starts a new one.
    std::vector<const pgsql_statement*> prepared_;
};
