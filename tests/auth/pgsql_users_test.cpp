// The table operations on the private server that the test fixture started: what each
// answers, and what the table holds afterwards.

#include "auth/pgsql_users.h"
#include "support/log_capture.h"
#include "support/pgsql_test_db.h"

#include <gtest/gtest.h>

namespace {

using lines = std::vector<std::string>;

class PgsqlUsers : public testing::Test {
protected:
    void SetUp() override
    {
        db.run("DELETE FROM kestrad_users");
        db.put_user("alice", "staff", "/home/alice", "$1$salt$alice");
        database = pgsql_connection::open(test_conninfo().c_str());
        ASSERT_TRUE(database);
    }
    void TearDown() override { db.run("ALTER TABLE IF EXISTS kestrad_users_away RENAME TO kestrad_users"); }

    test_database db;
    std::unique_ptr<pgsql_connection> database;
};

TEST_F(PgsqlUsers, EachOperationTellsWhatItFound)
{
    enum class op { find, insert, update, remove };
    struct Case {
        const char* step;
        op operation;
        text_user user;
        table_result expected;
    };
    const char* const injection = "bob'); DROP TABLE kestrad_users;--";
    const Case cases[] = {
        {"find a row", op::find, record("alice", "", "", ""), table_result::done},
        {"find no row", op::find, record("bob", "", "", ""), table_result::absent},
        {"find is exact", op::find, record("Alice", "", "", ""), table_result::absent},
        {"insert a new name", op::insert, record("bob", "guests", "/home/bob", "$1$salt$bob"), table_result::done},
        {"insert a taken name", op::insert, record("alice", "other", "/other", "x"), table_result::taken},
        {"insert a name that is code", op::insert, record(injection, "odd", "/home/odd", "h"), table_result::done},
        {"insert without a hash", op::insert, text_user{"carol", "staff", "/home/carol", std::nullopt},
         table_result::failed},
        {"update a row", op::update, record("bob", "staff", "/srv/bob", "$1$salt$new"), table_result::done},
        {"update a row that is gone", op::update, record("carol", "staff", "/home/carol", "h"), table_result::absent},
        {"update without a group", op::update, text_user{"bob", std::nullopt, "/x", "h"}, table_result::failed},
        {"delete a row", op::remove, record("alice", "", "", ""), table_result::done},
        {"delete a row that is gone", op::remove, record("alice", "", "", ""), table_result::absent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        switch (c.operation) {
        case op::find: {
            text_user found = record("stale", "stale", "stale", "stale");
            EXPECT_EQ(pgsql_users_find(*database, c.user.name->c_str(), &found), c.expected);
            if (c.expected != table_result::done) {
                EXPECT_FALSE(found.name || found.group || found.home || found.hash);
            }
            break;
        }
        case op::insert:
            EXPECT_EQ(pgsql_users_insert(*database, c.user), c.expected);
            break;
        case op::update:
            EXPECT_EQ(pgsql_users_update(*database, c.user), c.expected);
            break;
        case op::remove:
            EXPECT_EQ(pgsql_users_delete(*database, c.user.name->c_str()), c.expected);
            break;
        }
    }
    EXPECT_EQ(db.users(), (lines{"bob:staff:/srv/bob:$1$salt$new", injection + std::string(":odd:/home/odd:h")}));
    text_user found;
    ASSERT_EQ(pgsql_users_find(*database, injection, &found), table_result::done);
    EXPECT_EQ(found.name, injection);
    EXPECT_EQ(found.group, "odd");
    EXPECT_EQ(found.home, "/home/odd");
    EXPECT_EQ(found.hash, "h");
}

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

TEST_F(PgsqlUsers, AConnectionThatBrokeIsResetBeforeTheStatement)
{
    text_user found;
    ASSERT_EQ(pgsql_users_find(*database, "alice", &found), table_result::done);
    // Every statement below meets a session that the server ended while the connection
    // was idle, writes that must not run twice included.
    db.end_other_sessions();
    EXPECT_EQ(pgsql_users_insert(*database, record("bob", "guests", "/home/bob", "h")), table_result::done);
    db.end_other_sessions();
    EXPECT_EQ(pgsql_users_delete(*database, "alice"), table_result::done);
    db.end_other_sessions();
    EXPECT_EQ(pgsql_users_update(*database, record("bob", "staff", "/srv/bob", "h2")), table_result::done);
    db.end_other_sessions();
    EXPECT_EQ(pgsql_users_find(*database, "bob", &found), table_result::done);
    EXPECT_EQ(found.home, "/srv/bob");
    EXPECT_EQ(db.users(), lines{"bob:staff:/srv/bob:h2"});
}

} // namespace
