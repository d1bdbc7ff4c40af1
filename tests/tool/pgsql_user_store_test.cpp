// The table store of -a, -e and -d on the private server that the test fixture started:
// what each step answers when another host changed the table since the lookup, which
// connection it uses, and what a database that cannot be reached does to each step.

#include "auth/pgsql_backend.h"
#include "support/log_capture.h"
#include "support/pgsql_test_db.h"
#include "support/temp_dir.h"
#include "tool/pgsql_user_store.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using lines = std::vector<std::string>;

const char* const alice_line = "alice:staff:/home/alice:$1$salt$alice";

class PgsqlUserStore : public testing::Test {
protected:
    void SetUp() override
    {
        db.end_other_sessions();
        db.run("DELETE FROM kestrad_users");
        db.put_user("alice", "staff", "/home/alice", "$1$salt$alice");
    }
    void TearDown() override
    {
        pgsql_backend_end();
        // A test that hid the table puts it back for the next one.
        db.run("ALTER TABLE IF EXISTS kestrad_users_away RENAME TO kestrad_users");
    }

    // Sessions of the database other than the test's own.
    int other_sessions()
    {
        return std::stoi(db.run("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                "AND pid <> pg_backend_pid()")[0][0]);
    }

    test_database db;
    const std::string conninfo = test_conninfo();
};

TEST_F(PgsqlUserStore, EachChangeTellsWhatItFoundAtItsOwnTime)
{
    struct Case {
        const char* step;
        std::function<void(test_database&)> meanwhile; // another host, after the lookup
        std::function<store_result(const user_store&)> change;
        store_result expected;
        lines rows;
    };
    const text_user bob = record("bob", "guests", "/home/bob", "$1$salt$bob");
    const text_user new_alice = record("alice", "wheel", "/srv/alice", "$1$salt$new");
    const auto nothing = [](test_database&) {};
    const Case cases[] = {
        {"add a new name", nothing, [&](const user_store& s) { return s.add(bob); }, store_result::done,
         {alice_line, "bob:guests:/home/bob:$1$salt$bob"}},
        {"add a name taken since", [](test_database& d) { d.put_user("bob", "theirs", "/theirs", "x"); },
         [&](const user_store& s) { return s.add(bob); }, store_result::exists,
         {alice_line, "bob:theirs:/theirs:x"}},
        {"replace a row", nothing, [&](const user_store& s) { return s.replace("alice", new_alice); },
         store_result::done, {"alice:wheel:/srv/alice:$1$salt$new"}},
        {"replace a row gone since", [](test_database& d) { d.run("DELETE FROM kestrad_users"); },
         [&](const user_store& s) { return s.replace("alice", new_alice); }, store_result::missing, {}},
        {"replace under another name", nothing, [&](const user_store& s) { return s.replace("bob", new_alice); },
         store_result::failed, {alice_line}},
        {"remove a row", nothing, [](const user_store& s) { return s.remove("alice"); }, store_result::done, {}},
        {"remove a row gone since", [](test_database& d) { d.run("DELETE FROM kestrad_users"); },
         [](const user_store& s) { return s.remove("alice"); }, store_result::missing, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        SetUp();
        log_capture log;
        pgsql_user_store store(conninfo);
        text_user found;
        ASSERT_EQ(store.find("alice", found), 0);
        EXPECT_EQ(found.group, "staff");
        EXPECT_EQ(found.home, "/home/alice");
        ASSERT_TRUE(found.hash);
        EXPECT_EQ(found.hash->c_str(), std::string("$1$salt$alice"));
        c.meanwhile(db);
        EXPECT_EQ(c.change(store), c.expected);
        EXPECT_EQ(db.users(), c.rows);
        EXPECT_EQ(log.lines(), lines{});
    }
}

TEST_F(PgsqlUserStore, FindsOnlyTheExactName)
{
    pgsql_user_store store(conninfo);
    for (const char* name : {"bob", "Alice", "alice ", "alice' OR 'a'='a", "%"}) {
        SCOPED_TRACE(name);
        text_user found = record("stale", "stale", "stale", "stale");
        EXPECT_EQ(store.find(name, found), -1);
        EXPECT_FALSE(found.name || found.group || found.home || found.hash);
    }
}

TEST_F(PgsqlUserStore, UsesTheConnectionThatTheLoadMade)
{
    ASSERT_EQ(pgsql_backend_init(conninfo.c_str()), 0);
    ASSERT_EQ(other_sessions(), 1);
    // A connection string that reaches nothing shows that the store never uses its own.
    temp_dir nowhere;
    log_capture log;
    pgsql_user_store store("host=" + nowhere.path() + " dbname=kestrad");
    text_user found;
    EXPECT_EQ(store.find("alice", found), 0);
    EXPECT_EQ(store.add(record("bob", "guests", "/home/bob", "h")), store_result::done);
    EXPECT_EQ(other_sessions(), 1);
    EXPECT_EQ(log.lines(), lines{});

    // After the back-end has ended there is nothing to share: the store connects itself.
    pgsql_backend_end();
    EXPECT_EQ(store.remove("bob"), store_result::failed);
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_EQ(log.lines()[0].rfind("PQconnectdbParams: connection to server on socket \"" + nowhere.path(), 0), 0U)
        << log.lines()[0];
}

TEST_F(PgsqlUserStore, ConnectsOnceForItselfWithoutTheLoadsConnection)
{
    log_capture log;
    pgsql_user_store store(conninfo);
    EXPECT_EQ(other_sessions(), 0);
    text_user found;
    ASSERT_EQ(store.find("alice", found), 0);
    EXPECT_EQ(store.remove("alice"), store_result::done);
    EXPECT_EQ(other_sessions(), 1);
    EXPECT_EQ(log.lines(), lines{});
}

TEST_F(PgsqlUserStore, ADatabaseThatCannotBeReachedFailsEveryStepWithALogLine)
{
    temp_dir nowhere;
    log_capture log;
    pgsql_user_store store("host=" + nowhere.path() + " dbname=kestrad");
    const std::string reason = "PQconnectdbParams: connection to server on socket \"" + nowhere.path() +
                               "/.s.PGSQL.5432\" failed: No such file or directory Is the server running locally "
                               "and accepting connections on that socket?";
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

TEST_F(PgsqlUserStore, AStatementThatFailsFindsNobodyAndChangesNothing)
{
    log_capture log;
    pgsql_user_store store(conninfo);
    db.run("ALTER TABLE kestrad_users RENAME TO kestrad_users_away");
    text_user found = record("stale", "stale", "stale", "stale");
    EXPECT_EQ(store.find("alice", found), -1);
    EXPECT_FALSE(found.name || found.group || found.home || found.hash);
    EXPECT_EQ(store.add(record("bob", "guests", "/home/bob", "h")), store_result::failed);
    EXPECT_EQ(log.lines(), (lines{"PQsendQueryParams(kestrad_find_user): relation \"kestrad_users\" does not exist",
                                  "PQsendQueryParams(kestrad_insert_user): relation \"kestrad_users\" does not exist"}));
    db.run("ALTER TABLE kestrad_users_away RENAME TO kestrad_users");
    EXPECT_EQ(db.users(), lines{alice_line});
}

} // namespace
