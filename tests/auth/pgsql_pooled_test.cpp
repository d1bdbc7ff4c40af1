// The "pgsql" method through the PgBouncer that the test fixture puts in front of its
// server, in transaction mode with two server sessions used in turn: consecutive
// statements of one connection run on different sessions, so a statement that relied on
// anything left in a session would fail here. The contract of every back-end of virtual
// users, kept through the pooler; the table's operations through it; and a statement that
// gets no answer, cancelled through it at the bound.

#include "auth/database_outage.h"
#include "auth/pgsql_users.h"
#include "auth/table_users.h"
#include "auth/user_table_fixture.h"
#include "auth/virtual_user_contract.h"
#include "support/log_capture.h"
#include "support/pgsql_test_db.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// The table, reached through the pooler.
class pooled_table final : public pgsql_table_users<pooler_conninfo> {};

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(ThroughPooler, VirtualUserBackend, pooled_table);

namespace {

using namespace std::chrono_literals;
using lines = std::vector<std::string>;

// The table reached through the pooler, with the tests' own session straight to the server.
struct pooled_kind {
    using connection = pgsql_connection;
    using database = test_database;
    static std::string config() { return pooler_conninfo(); }
    static void restore(database&) {}
};

class PgsqlThroughPooler : public user_table_test<pooled_kind> {};

TEST_F(PgsqlThroughPooler, EveryOperationAnswersAsOnTheServer)
{
    log_capture log;
    text_user found;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(pgsql_users_find(*database, "alice", &found), table_result::done);
        EXPECT_EQ(found.hash, "$1$salt$alice");
        EXPECT_EQ(pgsql_users_find(*database, "bob", &found), table_result::absent);
        EXPECT_EQ(pgsql_users_insert(*database, record("bob", "guests", "/home/bob", "h")), table_result::done);
        EXPECT_EQ(pgsql_users_insert(*database, record("bob", "other", "/other", "x")), table_result::taken);
        EXPECT_EQ(pgsql_users_update(*database, record("bob", "staff", "/srv/bob", "h2")), table_result::done);
        ASSERT_EQ(pgsql_users_find(*database, "bob", &found, table_fields::without_hash), table_result::done);
        EXPECT_EQ(found.home, "/srv/bob");
        EXPECT_EQ(found.hash, std::nullopt);
        EXPECT_EQ(db.users(), (lines{"alice:staff:/home/alice:$1$salt$alice", "bob:staff:/srv/bob:h2"}));
        EXPECT_EQ(pgsql_users_delete(*database, "bob"), table_result::done);
        EXPECT_EQ(pgsql_users_delete(*database, "bob"), table_result::absent);
        EXPECT_EQ(pgsql_users_update(*database, record("bob", "staff", "/srv/bob", "h2")), table_result::absent);
    }
    EXPECT_EQ(db.users(), lines{"alice:staff:/home/alice:$1$salt$alice"});
    EXPECT_EQ(log.lines(), lines{});
}

TEST_F(PgsqlThroughPooler, AStatementWithoutAnswerIsCancelledAtTheBound)
{
    // A maintenance transaction holds the table; the test's own session goes straight to
    // the server.
    db.run("BEGIN");
    db.run("LOCK TABLE kestrad_users IN ACCESS EXCLUSIVE MODE");
    log_capture log;
    text_user found;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(pgsql_users_find(*database, "alice", &found), table_result::failed);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, database_statement_bound);
    EXPECT_LT(waited, database_statement_bound + 3s);
    EXPECT_FALSE(found.name || found.hash);
    EXPECT_EQ(log.lines(), lines{"PQsendQueryParams(kestrad_find_user): no answer within 10 s, cancelled"});
    // The cancel reached the server: nothing waits for the table any more.
    EXPECT_EQ(db.run("SELECT count(*) FROM pg_locks WHERE NOT granted"), (std::vector<lines>{{"0"}}));
    db.run("ROLLBACK");
    // The next attempt after the first pause finds the table, on the same connection.
    std::this_thread::sleep_for(database_outage::first_pause);
    ASSERT_EQ(pgsql_users_find(*database, "alice", &found), table_result::done);
    EXPECT_EQ(found.home, "/home/alice");
    EXPECT_EQ(log.lines().back(), "pgsql: database answering again after 0 s, 1 requests refused in all");
}

} // namespace
