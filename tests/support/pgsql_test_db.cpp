/*
 * Reads the fixture's connection strings from files named in KESTRAD_PGSQL_DIR and opens a libpq
 * connection with optional keyword overrides. run executes one statement with text parameters and
 * returns rows as strings. users, put_user and end_other_sessions are built on it. The connection
 * lives in conn_ and closes when the object is destroyed.
 */
#include "support/pgsql_test_db.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace {

// The first line of a file that the fixture wrote into its directory.
std::string fixture_line(const std::string& name)
{
    const char* dir = std::getenv("KESTRAD_PGSQL_DIR");
    if (dir == nullptr)
        throw std::runtime_error("KESTRAD_PGSQL_DIR is not set: run the tests through ctest, which starts the server");
    // Only the first line is used. A missing file or an empty first line throws, so a bad fixture
    // fails at once.
    std::ifstream in(std::string(dir) + "/" + name);
    std::string line;
    if (!std::getline(in, line) || line.empty())
        throw std::runtime_error(std::string("no connection string in ") + dir + "/" + name);
    return line;
}

} // namespace

std::string test_conninfo()
{
    return fixture_line("conninfo");
}

std::string pooler_conninfo()
{
    return fixture_line("pooler/conninfo");
}

// The overrides follow the fixture's string. libpq uses the last value of a repeated keyword, so
// "user=postgres" replaces the fixture's user. A null PGconn is reported as "no memory".
test_database::test_database(const std::string& overrides)
    : conn_(PQconnectdb((test_conninfo() + " " + overrides).c_str()))
{
    if (!conn_ || PQstatus(conn_.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("test connection: ") + (conn_ ? PQerrorMessage(conn_.get()) : "no memory"));
    // The server's notices ("... does not exist, skipping") are of no interest here.
    PQsetNoticeProcessor(conn_.get(), [](void*, const char*) {}, nullptr);
}

// For a Unix-socket connection, PQhost gives the directory. For example, "/tmp/pg" and port "5432"
// give "/tmp/pg/.s.PGSQL.5432".
std::string test_database::socket() const
{
    return std::string(PQhost(conn_.get())) + "/.s.PGSQL." + PQport(conn_.get());
}

// Parameters are sent as text with no declared types, so the server infers them, and results are
// asked for in text format (0). The pointers into values stay valid for the whole call. PQclear
// frees the result on every path, including the throw.
std::vector<std::vector<std::string>> test_database::run(const std::string& sql, const std::vector<std::string>& values)
{
    std::vector<const char*> pointers;
    for (const std::string& value : values)
        pointers.push_back(value.c_str());
    std::unique_ptr<PGresult, void (*)(PGresult*)> result(
        PQexecParams(conn_.get(), sql.c_str(), static_cast<int>(pointers.size()), nullptr, pointers.data(), nullptr,
                     nullptr, 0),
        PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error(sql + ": " + PQresultErrorMessage(result.get()));
    std::vector<std::vector<std::string>> rows;
    // Null fields become the text "NULL", the same as a stored string "NULL".
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        std::vector<std::string>& fields = rows.emplace_back();
        for (int column = 0; column < PQnfields(result.get()); ++column)
            fields.emplace_back(PQgetisnull(result.get(), row, column) ? "NULL" : PQgetvalue(result.get(), row, column));
    }
    return rows;
}

std::vector<std::string> test_database::users()
{
    std::vector<std::string> lines;
    // The output matches the MariaDB helper's format, so the same expected lines fit both stores.
    for (const auto& row : run("SELECT name, groupname, home, hash FROM kestrad_users ORDER BY name"))
        lines.push_back(row[0] + ":" + row[1] + ":" + row[2] + ":" + row[3]);
    return lines;
}

void test_database::put_user(const std::string& name, const std::string& group, const std::string& home,
                             const std::string& hash)
{
    // Parameters $1 to $4 follow the table's column order. On a conflict on name, the other three
    // columns are replaced.
    run("INSERT INTO kestrad_users VALUES ($1, $2, $3, $4) ON CONFLICT (name) DO UPDATE "
        "SET groupname = EXCLUDED.groupname, home = EXCLUDED.home, hash = EXCLUDED.hash",
        {name, group, home, hash});
}

// Only sessions of this database are ended, and never this one. The rows returned, one boolean per
// session, are discarded.
void test_database::end_other_sessions()
{
    // The second argument makes the call wait until each session has really ended.
    run("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity "
        "WHERE datname = current_database() AND pid <> pg_backend_pid()");
}
