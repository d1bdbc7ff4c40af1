// The table operations on the private server that the test fixture started: what each
// answers, and what the table holds afterwards.

#include "auth/pgsql_users.h"
#include "auth/user_table_contract.h"
#include "support/log_capture.h"
#include "support/pgsql_test_db.h"

#include <gtest/gtest.h>

namespace {

using lines = std::vector<std::string>;

// The table on the server itself.
struct server_kind {
    using connection = pgsql_connection;
    using database = test_database;
    static std::string config() { return test_conninfo(); }
    static constexpr auto find = &pgsql_users_find;
    static constexpr auto insert = &pgsql_users_insert;
    static constexpr auto update = &pgsql_users_update;
    static constexpr auto remove = &pgsql_users_delete;
    // A test that hid the table puts it back for the next one.
    static void restore(database& db) { db.run("ALTER TABLE IF EXISTS kestrad_users_away RENAME TO kestrad_users"); }
};

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Pgsql, UserTable, server_kind);

namespace {

class PgsqlUsers : public user_table_test<server_kind> {};

TEST_F(PgsqlUsers, ADatabaseErrorFailsWithTheServersMessage)
{
    // The table was there for the first statement of the session.
    text_user found;
    ASSERT_EQ(pgsql_users_find(*database, "alice", &found), table_result::done);
    db.run("ALTER TABLE kestrad_users RENAME TO kestrad_users_away");
    log_capture log;
    EXPECT_EQ(pgsql_users_find(*database, "alice", &found), table_result::failed);
    EXPECT_FALSE(found.name || found.hash);
    EXPECT_EQ(pgsql_users_insert(*database, record("bob", "g", "/h", "x")), table_result::failed);
    EXPECT_EQ(pgsql_users_update(*database, record("alice", "g", "/h", "x")), table_result::failed);
    EXPECT_EQ(pgsql_users_delete(*database, "alice"), table_result::failed);
    const std::string missing = "relation \"kestrad_users\" does not exist";
    EXPECT_EQ(log.lines(), (lines{
                               "PQsendQueryParams(kestrad_find_user): " + missing,
                               "PQsendQueryParams(kestrad_insert_user): " + missing,
                               "PQsendQueryParams(kestrad_update_user): " + missing,
                               "PQsendQueryParams(kestrad_delete_user): " + missing,
                           }));
    db.run("ALTER TABLE kestrad_users_away RENAME TO kestrad_users");
    EXPECT_EQ(db.users(), lines{"alice:staff:/home/alice:$1$salt$alice"});
}

} // namespace
