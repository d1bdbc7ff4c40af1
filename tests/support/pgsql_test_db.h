#pragma once
// The private PostgreSQL server that the test fixture started for this build, and a
// connection of the test's own to set rows up and look at them behind the code's back.

#include "support/user_record.h"

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

// The fixture's connection string; throws when the tests were not started with one.
std::string test_conninfo();
// The connection string of the pooler in front of the fixture's server, for the tests
// that ctest gives the pooler.
std::string pooler_conninfo();

class test_database {
public:
    // Keywords added to the fixture's connection string take the place of its own
    // ("user=postgres dbname=postgres" for the server's administrator).
    explicit test_database(const std::string& overrides = "");
    test_database(const test_database&) = delete;
    test_database& operator=(const test_database&) = delete;

    // Runs one statement with its parameters bound; throws with the server's message on
    // failure. The rows it gave, every value as text ("NULL" for a null).
    std::vector<std::vector<std::string>> run(const std::string& sql, const std::vector<std::string>& values = {});
    // The table as "name:groupname:home:hash" lines, ordered by name.
    std::vector<std::string> users();
    void put_user(const std::string& name, const std::string& group, const std::string& home,
                  const std::string& hash);
    // The path of the server's socket.
    std::string socket() const;
    // Ends every other session of the database, and waits until they are gone.
    void end_other_sessions();

private:
    struct closer {
        void operator()(PGconn* conn) const noexcept { PQfinish(conn); }
    };
    std::unique_ptr<PGconn, closer> conn_;
};
