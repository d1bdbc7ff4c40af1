#pragma once
// What the table store of -a, -e and -d answers on either database, on the private server
// that the test fixture started: what each step answers when another host changed the table
// since the lookup, which connection it uses, and what a database that cannot be reached or
// a statement that fails does to each step. A database's test binary includes this once and
// instantiates the suite with a type that says how to reach that database:
//
//   struct Kind {
//       using store = ...;     // the store (table_user_store<...>)
//       using database = ...;  // the tests' own session: run(sql), put_user(...), users(),
//                              // end_other_sessions(), other_sessions()
//       static std::string config();                  // the method's configuration
//       static int init(const std::string& config);   // the back-end's init, and its end:
//       static void end();
//       static std::string nowhere(const temp_dir&);  // a configuration that reaches nothing,
//       static std::string nowhere_reason(const temp_dir&);   // and the line it logs
//       static void hide_table(database&);            // renames the table away,
//       static void restore(database&);               // and back, if it was
//       static std::string missing_table(const char* statement);  // the line that sending
//   };                                                // the statement logs without the table

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/user_record.h"
#include "tool/user_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

template <class Kind>
class TableUserStore : public testing::Test {
protected:
    using lines = std::vector<std::string>;
    using database = typename Kind::database;
    using store = typename Kind::store;

    static constexpr const char* alice_line = "alice:staff:/home/alice:$1$salt$alice";

    void SetUp() override
    {
        db.end_other_sessions();
        db.run("DELETE FROM kestrad_users");
        db.put_user("alice", "staff", "/home/alice", "$1$salt$alice");
    }
    void TearDown() override
    {
        Kind::end();
        // A test that hid the table puts it back for the next one.
        Kind::restore(db);
    }

    database db;
    const std::string config = Kind::config();
};

TYPED_TEST_SUITE_P(TableUserStore);

TYPED_TEST_P(TableUserStore, EachChangeTellsWhatItFoundAtItsOwnTime)
{
    using database = typename TypeParam::database;
    using lines = std::vector<std::string>;
    const std::string alice_line = this->alice_line;
    struct Case {
        const char* step;
        std::function<void(database&)> meanwhile; // another host, after the lookup
        std::function<store_result(const user_store&)> change;
        store_result expected;
        lines rows;
    };
    const text_user bob = record("bob", "guests", "/home/bob", "$1$salt$bob");
    const text_user new_alice = record("alice", "wheel", "/srv/alice", "$1$salt$new");
    const auto nothing = [](database&) {};
    const Case cases[] = {
        {"add a new name", nothing, [&](const user_store& s) { return s.add(bob); }, store_result::done,
         {alice_line, "bob:guests:/home/bob:$1$salt$bob"}},
        {"add a name taken since", [](database& d) { d.put_user("bob", "theirs", "/theirs", "x"); },
         [&](const user_store& s) { return s.add(bob); }, store_result::exists, {alice_line, "bob:theirs:/theirs:x"}},
        {"add a name that differs in case only", nothing,
         [](const user_store& s) { return s.add(record("Alice", "g", "/h", "x")); }, store_result::done,
         {"Alice:g:/h:x", alice_line}},
        {"replace a row", nothing, [&](const user_store& s) { return s.replace("alice", new_alice); },
         store_result::done, {"alice:wheel:/srv/alice:$1$salt$new"}},
        {"replace a row gone since", [](database& d) { d.run("DELETE FROM kestrad_users"); },
         [&](const user_store& s) { return s.replace("alice", new_alice); }, store_result::missing, {}},
        {"replace under another name", nothing, [&](const user_store& s) { return s.replace("bob", new_alice); },
         store_result::failed, {alice_line}},
        {"remove a row", nothing, [](const user_store& s) { return s.remove("alice"); }, store_result::done, {}},
        {"remove a row gone since", [](database& d) { d.run("DELETE FROM kestrad_users"); },
         [](const user_store& s) { return s.remove("alice"); }, store_result::missing, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        this->SetUp();
        log_capture log;
        typename TypeParam::store store(this->config);
        text_user found;
        ASSERT_EQ(store.find("alice", found), 0);
        EXPECT_EQ(found.group, "staff");
        EXPECT_EQ(found.home, "/home/alice");
        ASSERT_TRUE(found.hash);
        EXPECT_EQ(found.hash->view(), "$1$salt$alice");
        c.meanwhile(this->db);
        EXPECT_EQ(c.change(store), c.expected);
        EXPECT_EQ(this->db.users(), c.rows);
        EXPECT_EQ(log.lines(), lines{});
    }
}

TYPED_TEST_P(TableUserStore, FindsOnlyTheExactName)
{
    typename TypeParam::store store(this->config);
    for (const char* name : {"bob", "Alice", "ALICE", "alice ", "alice' OR 'a'='a", "%", "al%"}) {
        SCOPED_TRACE(name);
        text_user found = record("stale", "stale", "stale", "stale");
        EXPECT_EQ(store.find(name, found), -1);
        EXPECT_FALSE(found.name || found.group || found.home || found.hash);
    }
}

TYPED_TEST_P(TableUserStore, UsesTheConnectionThatTheLoadMade)
{
    using lines = std::vector<std::string>;
    ASSERT_EQ(TypeParam::init(this->config), 0);
    ASSERT_EQ(this->db.other_sessions(), 1);
    // A configuration that reaches nothing shows that the store never uses its own.
    temp_dir nowhere;
    log_capture log;
    typename TypeParam::store store(TypeParam::nowhere(nowhere));
    text_user found;
    EXPECT_EQ(store.find("alice", found), 0);
    EXPECT_EQ(store.add(record("bob", "guests", "/home/bob", "h")), store_result::done);
    EXPECT_EQ(this->db.other_sessions(), 1);
    EXPECT_EQ(log.lines(), lines{});

    // After the back-end has ended there is nothing to share: the store connects itself.
    TypeParam::end();
    EXPECT_EQ(store.remove("bob"), store_result::failed);
    EXPECT_EQ(log.lines(), lines{TypeParam::nowhere_reason(nowhere)});
}

TYPED_TEST_P(TableUserStore, ConnectsOnceForItselfWithoutTheLoadsConnection)
{
    using lines = std::vector<std::string>;
    log_capture log;
    typename TypeParam::store store(this->config);
    EXPECT_EQ(this->db.other_sessions(), 0);
    text_user found;
    ASSERT_EQ(store.find("alice", found), 0);
    EXPECT_EQ(store.remove("alice"), store_result::done);
    EXPECT_EQ(this->db.other_sessions(), 1);
    EXPECT_EQ(log.lines(), lines{});
}

TYPED_TEST_P(TableUserStore, ADatabaseThatCannotBeReachedFailsEveryStepWithALogLine)
{
    using lines = std::vector<std::string>;
    temp_dir nowhere;
    log_capture log;
    typename TypeParam::store store(TypeParam::nowhere(nowhere));
    const std::string reason = TypeParam::nowhere_reason(nowhere);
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
    EXPECT_EQ(this->db.users(), lines{this->alice_line});
}

TYPED_TEST_P(TableUserStore, AStatementThatFailsFindsNobodyAndChangesNothing)
{
    using lines = std::vector<std::string>;
    log_capture log;
    typename TypeParam::store store(this->config);
    TypeParam::hide_table(this->db);
    text_user found = record("stale", "stale", "stale", "stale");
    EXPECT_EQ(store.find("alice", found), -1);
    EXPECT_FALSE(found.name || found.group || found.home || found.hash);
    EXPECT_EQ(store.add(record("bob", "guests", "/home/bob", "h")), store_result::failed);
    EXPECT_EQ(log.lines(),
              (lines{TypeParam::missing_table("kestrad_find_user"), TypeParam::missing_table("kestrad_insert_user")}));
    TypeParam::restore(this->db);
    EXPECT_EQ(this->db.users(), lines{this->alice_line});
}

REGISTER_TYPED_TEST_SUITE_P(TableUserStore, EachChangeTellsWhatItFoundAtItsOwnTime, FindsOnlyTheExactName,
                            UsesTheConnectionThatTheLoadMade, ConnectsOnceForItselfWithoutTheLoadsConnection,
                            ADatabaseThatCannotBeReachedFailsEveryStepWithALogLine,
                            AStatementThatFailsFindsNobodyAndChangesNothing);
