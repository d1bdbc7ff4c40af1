// The table store of -a, -e and -d on the private MariaDB server that the test fixture
// started: what each step answers when another host changed the table since the lookup,
// which connection it uses, and what a database that cannot be reached does to each step.

#include "auth/mysql_backend.h"
#include "support/log_capture.h"
#include "support/mysql_test_db.h"
#include "support/temp_dir.h"
#include "tool/mysql_user_store.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using lines = std::vector<std::string>;

const char* const alice_line = "alice:staff:/home/alice:$1$salt$alice";

class MysqlUserStore : public testing::Test {
protected:
    void SetUp() override
    {
        db.end_other_sessions();
        db.run("DELETE FROM kestrad_users");
        db.put_user("alice", "staff", "/home/alice", "$1$salt$alice");
    }
    void TearDown() override
    {
        mysql_backend_end();
        db.restore();
    }

    mysql_test_database db;
    const std::string option_file = test_option_file();
};

TEST_F(MysqlUserStore, EachChangeTellsWhatItFoundAtItsOwnTime)
{
    struct Case {
        const char* step;
        std::function<void(mysql_test_database&)> meanwhile; // another host, after the lookup
        std::function<store_result(const user_store&)> change;
        store_result expected;
        lines rows;
    };
    const text_user bob = record("bob", "guests", "/home/bob", "$1$salt$bob");
    const text_user new_alice = record("alice", "wheel", "/srv/alice", "$1$salt$new");
    const auto nothing = [](mysql_test_database&) {};
    const Case cases[] = {
        {"add a new name", nothing, [&](const user_store& s) { return s.add(bob); }, store_result::done,
         {alice_line, "bob:guests:/home/bob:$1$salt$bob"}},
        {"add a name taken since", [](mysql_test_database& d) { d.put_user("bob", "theirs", "/theirs", "x"); },
         [&](const user_store& s) { return s.add(bob); }, store_result::exists, {alice_line, "bob:theirs:/theirs:x"}},
        {"add a name that differs in case only", nothing,
         [](const user_store& s) { return s.add(record("Alice", "g", "/h", "x")); }, store_result::done,
         {"Alice:g:/h:x", alice_line}},
        {"replace a row", nothing, [&](const user_store& s) { return s.replace("alice", new_alice); },
         store_result::done, {"alice:wheel:/srv/alice:$1$salt$new"}},
        {"replace a row gone since", [](mysql_test_database& d) { d.run("DELETE FROM kestrad_users"); },
         [&](const user_store& s) { return s.replace("alice", new_alice); }, store_result::missing, {}},
        {"replace under another name", nothing, [&](const user_store& s) { return s.replace("bob", new_alice); },
         store_result::failed, {alice_line}},
        {"remove a row", nothing, [](const user_store& s) { return s.remove("alice"); }, store_result::done, {}},
        {"remove a row gone since", [](mysql_test_database& d) { d.run("DELETE FROM kestrad_users"); },
         [](const user_store& s) { return s.remove("alice"); }, store_result::missing, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        SetUp();
        log_capture log;
        mysql_user_store store(option_file);
        text_user found;
        ASSERT_EQ(store.find("alice", found), 0);
        EXPECT_EQ(found.group, "staff");
        EXPECT_EQ(found.home, "/home/alice");
        ASSERT_TRUE(found.hash);
        EXPECT_EQ(found.hash->view(), "$1$salt$alice");
        c.meanwhile(db);
        EXPECT_EQ(c.change(store), c.expected);
        EXPECT_EQ(db.users(), c.rows);
        EXPECT_EQ(log.lines(), lines{});
    }
}

TEST_F(MysqlUserStore, FindsOnlyTheExactName)
{
    mysql_user_store store(option_file);
    for (const char* name : {"bob", "Alice", "ALICE", "alice ", "alice' OR 'a'='a", "%", "al%"}) {
        SCOPED_TRACE(name);
        text_user found = record("stale", "stale", "stale", "stale");
        EXPECT_EQ(store.find(name, found), -1);
        EXPECT_FALSE(found.name || found.group || found.home || found.hash);
    }
}

TEST_F(MysqlUserStore, UsesTheConnectionThatTheLoadMade)
{
    ASSERT_EQ(mysql_backend_init(option_file.c_str()), 0);
    ASSERT_EQ(db.other_sessions(), 1);
    // An option file that reaches nothing shows that the store never uses its own.
    temp_dir nowhere;
    const std::string unreachable = nowhere.write("nowhere.cnf", "[client]\nsocket = " + nowhere.file("none.sock") + "\n");
    log_capture log;
    mysql_user_store store(unreachable);
    text_user found;
    EXPECT_EQ(store.find("alice", found), 0);
    EXPECT_EQ(store.add(record("bob", "guests", "/home/bob", "h")), store_result::done);
    EXPECT_EQ(db.other_sessions(), 1);
    EXPECT_EQ(log.lines(), lines{});

    // After the back-end has ended there is nothing to share: the store connects itself.
    mysql_backend_end();
    EXPECT_EQ(store.remove("bob"), store_result::failed);
    EXPECT_EQ(log.lines(), lines{"mysql_real_connect: Can't connect to local server through socket '" +
                                 nowhere.file("none.sock") + "' (2)"});
}

TEST_F(MysqlUserStore, ConnectsOnceForItselfWithoutTheLoadsConnection)
{
    log_capture log;
    mysql_user_store store(option_file);
    EXPECT_EQ(db.other_sessions(), 0);
    text_user found;
    ASSERT_EQ(store.find("alice", found), 0);
    EXPECT_EQ(store.remove("alice"), store_result::done);
    EXPECT_EQ(db.other_sessions(), 1);
    EXPECT_EQ(log.lines(), lines{});
}

TEST_F(MysqlUserStore, ADatabaseThatCannotBeReachedFailsEveryStepWithALogLine)
{
    temp_dir nowhere;
    const std::string missing = nowhere.file("missing.cnf");
    log_capture log;
    mysql_user_store store(missing);
    const std::string reason = "open(" + missing + "): No such file or directory";
    struct Case {
        const char* step;
        std::function<int()> run;
        int expected;
    };
    const text_user alice = record("alice", "staff", "/home/alice", "h");
    const Case cases[] = {
        {"find", [&] {
             text_user found = record("stale", "stale", "stale", "stale");
             const int result = store.find("alice", found);
             EXPECT_FALSE(found.name || found.group || found.home || found.hash);
             return result;
         },
         -1},
        {"add", [&] { return static_cast<int>(store.add(alice)); }, static_cast<int>(store_result::failed)},
        {"replace", [&] { return static_cast<int>(store.replace("alice", alice)); },
         static_cast<int>(store_result::failed)},
        {"remove", [&] { return static_cast<int>(store.remove("alice")); }, static_cast<int>(store_result::failed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        log.clear();
        EXPECT_EQ(c.run(), c.expected);
        // Each step tries again, so a database that came back in between is found.
        EXPECT_EQ(log.lines(), lines{reason});
    }
    EXPECT_EQ(db.users(), lines{alice_line});
}

TEST_F(MysqlUserStore, AStatementThatFailsFindsNobodyAndChangesNothing)
{
    log_capture log;
    mysql_user_store store(option_file);
    db.run("RENAME TABLE kestrad_users TO kestrad_users_away");
    text_user found = record("stale", "stale", "stale", "stale");
    EXPECT_EQ(store.find("alice", found), -1);
    EXPECT_FALSE(found.name || found.group || found.home || found.hash);
    EXPECT_EQ(store.add(record("bob", "guests", "/home/bob", "h")), store_result::failed);
    EXPECT_EQ(log.lines(),
              (lines{"mysql_stmt_prepare(kestrad_find_user): Table 'kestrad.kestrad_users' doesn't exist",
                     "mysql_stmt_prepare(kestrad_insert_user): Table 'kestrad.kestrad_users' doesn't exist"}));
    db.run("RENAME TABLE kestrad_users_away TO kestrad_users");
    EXPECT_EQ(db.users(), lines{alice_line});
}

} // namespace
