// The table operations on the private server that the test fixture started: what each
// answers, what the table holds afterwards, and how long a lock of another session may
// keep them waiting.

#include "auth/mysql_users.h"
#include "auth/user_table_contract.h"
#include "support/log_capture.h"
#include "support/mysql_test_db.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace {

using lines = std::vector<std::string>;

// The table, reached with the account that may change it.
struct writer_kind {
    using connection = mysql_connection;
    using database = mysql_test_database;
    static std::string config() { return test_option_file(); }
    static constexpr auto find = &mysql_users_find;
    static constexpr auto insert = &mysql_users_insert;
    static constexpr auto update = &mysql_users_update;
    static constexpr auto remove = &mysql_users_delete;
    // A test that hid the table, locked it or locked the account puts it back for the next one.
    static void restore(database& db) { db.restore(); }
};

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Mysql, UserTable, writer_kind);

namespace {

class MysqlUsers : public user_table_test<writer_kind> {};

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
