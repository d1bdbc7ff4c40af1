// The table operations on the private server that the test fixture started: what each
// answers, what the table holds afterwards, and how long a lock of another session may
// keep them waiting.

#include "auth/mysql_users.h"
#include "support/log_capture.h"
#include "support/mysql_test_db.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace {

using lines = std::vector<std::string>;

class MysqlUsers : public testing::Test {
protected:
    void SetUp() override
    {
        db.run("DELETE FROM kestrad_users");
        db.put_user("alice", "staff", "/home/alice", "$1$salt$alice");
        database = mysql_connection::open(test_option_file().c_str());
        ASSERT_TRUE(database);
    }
    void TearDown() override { db.restore(); }

    mysql_test_database db;
    std::unique_ptr<mysql_connection> database;
};

TEST_F(MysqlUsers, EachOperationTellsWhatItFound)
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
        {"find is exact to the last blank", op::find, record("alice ", "", "", ""), table_result::absent},
        {"insert a new name", op::insert, record("bob", "guests", "/home/bob", "$1$salt$bob"), table_result::done},
        {"insert a taken name", op::insert, record("alice", "other", "/other", "x"), table_result::taken},
        {"insert a name that differs in case", op::insert, record("Alice", "other", "/other", "y"),
         table_result::done},
        {"insert a name that is code", op::insert, record(injection, "odd", "/home/odd", "h"), table_result::done},
        {"insert without a hash", op::insert, text_user{"carol", "staff", "/home/carol", std::nullopt},
         table_result::failed},
        {"update a row", op::update, record("bob", "staff", "/srv/bob", "$1$salt$new"), table_result::done},
        {"update a row to what it holds", op::update, record("bob", "staff", "/srv/bob", "$1$salt$new"),
         table_result::done},
        {"update a row that is gone", op::update, record("carol", "staff", "/home/carol", "h"), table_result::absent},
        {"update without a group", op::update, text_user{"bob", std::nullopt, "/x", "h"}, table_result::failed},
        {"delete a row", op::remove, record("alice", "", "", ""), table_result::done},
        {"delete a row that is gone", op::remove, record("alice", "", "", ""), table_result::absent},
    };
    log_capture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        switch (c.operation) {
        case op::find: {
            text_user found = record("stale", "stale", "stale", "stale");
            EXPECT_EQ(mysql_users_find(*database, c.user.name->c_str(), &found), c.expected);
            if (c.expected != table_result::done) {
                EXPECT_FALSE(found.name || found.group || found.home || found.hash);
            }
            break;
        }
        case op::insert:
            EXPECT_EQ(mysql_users_insert(*database, c.user), c.expected);
            break;
        case op::update:
            EXPECT_EQ(mysql_users_update(*database, c.user), c.expected);
            break;
        case op::remove:
            EXPECT_EQ(mysql_users_delete(*database, c.user.name->c_str()), c.expected);
            break;
        }
    }
    EXPECT_EQ(log.lines(), lines{});
    EXPECT_EQ(db.users(), (lines{"Alice:other:/other:y", "bob:staff:/srv/bob:$1$salt$new",
                                 injection + std::string(":odd:/home/odd:h")}));
    text_user found;
    ASSERT_EQ(mysql_users_find(*database, injection, &found), table_result::done);
    EXPECT_EQ(found.name, injection);
    EXPECT_EQ(found.group, "odd");
    EXPECT_EQ(found.home, "/home/odd");
    ASSERT_TRUE(found.hash);
    EXPECT_EQ(found.hash->view(), "h");
    ASSERT_EQ(mysql_users_find(*database, "bob", &found, table_fields::without_hash), table_result::done);
    EXPECT_EQ(found.home, "/srv/bob");
    EXPECT_FALSE(found.hash);
}

TEST_F(MysqlUsers, BytesAreStoredAndReadAsTheyAre)
{
    // Values with bytes that are no text in any character set, with NUL bytes, and empty.
    const std::string name = "b\xe9\x62";
    const std::string home = std::string("/home/\xff\xfe", 8) + std::string("\0x", 2);
    const text_user user = record(name.c_str(), "", home.c_str(), "$1$salt$\x80");
    text_user with_nul = user;
    with_nul.home = home;
    ASSERT_EQ(mysql_users_insert(*database, with_nul), table_result::done);
    text_user found;
    ASSERT_EQ(mysql_users_find(*database, name.c_str(), &found), table_result::done);
    EXPECT_EQ(found.group, "");
    EXPECT_EQ(found.home, home);
    ASSERT_TRUE(found.hash);
    EXPECT_EQ(found.hash->view(), "$1$salt$\x80");
    EXPECT_EQ(db.run("SELECT HEX(home) FROM kestrad_users WHERE name = ?", {name}),
              (std::vector<lines>{{"2F686F6D652FFFFE0078"}}));
}

TEST_F(MysqlUsers, AValueTooLongForItsColumnFailsWhateverTheServersMode)
{
    // Without a strict mode of its own, the server would cut the value short and store it.
    db.run("SET GLOBAL sql_mode = ''");
    struct global_mode_back {
        mysql_test_database& db;
        ~global_mode_back() { db.run("SET GLOBAL sql_mode = DEFAULT"); }
    } back{db};
    database = mysql_connection::open(test_option_file().c_str());
    ASSERT_TRUE(database);
    const std::string too_long(2048, 'x');
    log_capture log;
    EXPECT_EQ(mysql_users_insert(*database, record(too_long.c_str(), "g", "/h", "x")), table_result::failed);
    EXPECT_EQ(mysql_users_update(*database, record("alice", "g", too_long.c_str(), "x")), table_result::failed);
    EXPECT_EQ(log.lines(), (lines{"mysql_stmt_execute(kestrad_insert_user): Data too long for column 'name' at row 1",
                                  "mysql_stmt_execute(kestrad_update_user): Data too long for column 'home' at row 1"}));
    EXPECT_EQ(db.users(), lines{"alice:staff:/home/alice:$1$salt$alice"});
}

TEST_F(MysqlUsers, ADatabaseErrorFailsWithTheServersMessage)
{
    // Prepared while the table was there: the statements meet the missing table when they run.
    text_user found;
    ASSERT_EQ(mysql_users_find(*database, "alice", &found), table_result::done);
    db.run("RENAME TABLE kestrad_users TO kestrad_users_away");
    log_capture log;
    EXPECT_EQ(mysql_users_find(*database, "alice", &found), table_result::failed);
    EXPECT_FALSE(found.name || found.hash);
    EXPECT_EQ(mysql_users_insert(*database, record("bob", "g", "/h", "x")), table_result::failed);
    EXPECT_EQ(mysql_users_update(*database, record("alice", "g", "/h", "x")), table_result::failed);
    EXPECT_EQ(mysql_users_delete(*database, "alice"), table_result::failed);
    const std::string missing = "Table 'kestrad.kestrad_users' doesn't exist";
    EXPECT_EQ(log.lines(), (lines{
                               "mysql_stmt_execute(kestrad_find_user): " + missing,
                               "mysql_stmt_prepare(kestrad_insert_user): " + missing,
                               "mysql_stmt_prepare(kestrad_update_user): " + missing,
                               "mysql_stmt_prepare(kestrad_delete_user): " + missing,
                           }));
    db.run("RENAME TABLE kestrad_users_away TO kestrad_users");
    EXPECT_EQ(db.users(), lines{"alice:staff:/home/alice:$1$salt$alice"});
}

TEST_F(MysqlUsers, AConnectionThatBrokeIsMadeAnewBeforeTheStatement)
{
    text_user found;
    ASSERT_EQ(mysql_users_find(*database, "alice", &found), table_result::done);
    // Every statement below meets a session that the server ended while the connection
    // was idle, writes that must not run twice included.
    log_capture log;
    db.end_other_sessions();
    EXPECT_EQ(mysql_users_insert(*database, record("bob", "guests", "/home/bob", "h")), table_result::done);
    db.end_other_sessions();
    EXPECT_EQ(mysql_users_delete(*database, "alice"), table_result::done);
    db.end_other_sessions();
    EXPECT_EQ(mysql_users_update(*database, record("bob", "staff", "/srv/bob", "h2")), table_result::done);
    db.end_other_sessions();
    EXPECT_EQ(mysql_users_find(*database, "bob", &found), table_result::done);
    EXPECT_EQ(found.home, "/srv/bob");
    EXPECT_EQ(db.users(), lines{"bob:staff:/srv/bob:h2"});
    EXPECT_EQ(log.lines(), lines{});
}

TEST_F(MysqlUsers, AnAccountThatMayOnlyReadFindsAndChangesNothing)
{
    database = mysql_connection::open(test_option_file(mysql_account::reader).c_str());
    ASSERT_TRUE(database);
    log_capture log;
    text_user found;
    EXPECT_EQ(mysql_users_find(*database, "alice", &found), table_result::done);
    EXPECT_EQ(found.home, "/home/alice");
    EXPECT_EQ(log.lines(), lines{});
    EXPECT_EQ(mysql_users_insert(*database, record("bob", "g", "/h", "x")), table_result::failed);
    EXPECT_EQ(mysql_users_update(*database, record("alice", "g", "/h", "x")), table_result::failed);
    EXPECT_EQ(mysql_users_delete(*database, "alice"), table_result::failed);
    const std::string denied = " command denied to user 'kestrad_reader'@'localhost' for table `kestrad`.`kestrad_users`";
    EXPECT_EQ(log.lines(), (lines{
                               "mysql_stmt_prepare(kestrad_insert_user): INSERT" + denied,
                               "mysql_stmt_prepare(kestrad_update_user): UPDATE" + denied,
                               "mysql_stmt_prepare(kestrad_delete_user): DELETE" + denied,
                           }));
    EXPECT_EQ(db.users(), lines{"alice:staff:/home/alice:$1$salt$alice"});
}

TEST_F(MysqlUsers, ALockOfAnotherSessionEndsTheStatementWithinTheBound)
{
    struct Case {
        const char* name;
        const char* lock; // taken by the test's own session, which keeps it during the statement
        std::function<table_result(mysql_connection&)> statement;
        std::string logged;
    };
    const std::string timeout = "Lock wait timeout exceeded; try restarting transaction";
    const Case cases[] = {
        {"a row locked for an update", "SELECT * FROM kestrad_users WHERE name = 'alice' FOR UPDATE",
         [](mysql_connection& c) { return mysql_users_update(c, record("alice", "g", "/h", "x")); },
         "mysql_stmt_execute(kestrad_update_user): " + timeout},
        {"the table locked for a maintenance", "LOCK TABLES kestrad_users WRITE",
         [](mysql_connection& c) {
             text_user found;
             return mysql_users_find(c, "alice", &found);
         },
         "mysql_stmt_execute(kestrad_find_user): " + timeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Prepared first, so that the wait is the statement's own.
        text_user found;
        ASSERT_EQ(mysql_users_find(*database, "alice", &found), table_result::done);
        ASSERT_EQ(mysql_users_update(*database, record("alice", "staff", "/home/alice", "$1$salt$alice")),
                  table_result::done);
        db.run("BEGIN");
        db.run(c.lock);
        log_capture log;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(c.statement(*database), table_result::failed);
        const auto waited = std::chrono::steady_clock::now() - started;
        db.restore();
        EXPECT_EQ(log.lines(), lines{c.logged});
        EXPECT_LT(waited, database_statement_bound);
        // The server ended the wait itself: the session goes on.
        log.clear();
        EXPECT_EQ(mysql_users_find(*database, "alice", &found), table_result::done);
        EXPECT_EQ(log.lines(), lines{});
    }
    EXPECT_EQ(db.users(), lines{"alice:staff:/home/alice:$1$salt$alice"});
}

} // namespace
