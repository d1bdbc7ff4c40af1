#pragma once
// What the table operations of every database method answer alike, on the private server
// that the test fixture started: what each operation tells it found, what the table holds
// afterwards, and a session that the server ended while idle, made anew before the next
// statement. A database's test binary includes this once and instantiates the suite with a
// type that says how to reach that database:
//
//   struct Kind {
//       using connection = ...;    // the method's connection
//       using database = ...;      // the tests' own session: run(sql), put_user(...), users(),
//                                  // end_other_sessions()
//       static std::string config();                 // the method's configuration
//       static constexpr auto find = ..., insert = ..., update = ..., remove = ...;
//       static void restore(database&);              // puts back what a test took away
//   };

#include "auth/user_table.h"
#include "auth/user_table_fixture.h"
#include "support/log_capture.h"
#include "support/user_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

template <class Kind>
class UserTable : public user_table_test<Kind> {};

TYPED_TEST_SUITE_P(UserTable);

TYPED_TEST_P(UserTable, EachOperationTellsWhatItFound)
{
    using lines = std::vector<std::string>;
    auto& database = *this->database;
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
            EXPECT_EQ(TypeParam::find(database, c.user.name->c_str(), &found, table_fields::with_hash), c.expected);
            if (c.expected != table_result::done) {
                EXPECT_FALSE(found.name || found.group || found.home || found.hash);
            }
            break;
        }
        case op::insert:
            EXPECT_EQ(TypeParam::insert(database, c.user), c.expected);
            break;
        case op::update:
            EXPECT_EQ(TypeParam::update(database, c.user), c.expected);
            break;
        case op::remove:
            EXPECT_EQ(TypeParam::remove(database, c.user.name->c_str()), c.expected);
            break;
        }
    }
    EXPECT_EQ(log.lines(), lines{});
    EXPECT_EQ(this->db.users(), (lines{"Alice:other:/other:y", "bob:staff:/srv/bob:$1$salt$new",
                                       injection + std::string(":odd:/home/odd:h")}));
    text_user found;
    ASSERT_EQ(TypeParam::find(database, injection, &found, table_fields::with_hash), table_result::done);
    EXPECT_EQ(found.name, injection);
    EXPECT_EQ(found.group, "odd");
    EXPECT_EQ(found.home, "/home/odd");
    ASSERT_TRUE(found.hash);
    EXPECT_EQ(found.hash->view(), "h");
    ASSERT_EQ(TypeParam::find(database, "bob", &found, table_fields::without_hash), table_result::done);
    EXPECT_EQ(found.home, "/srv/bob");
    EXPECT_FALSE(found.hash);
}

TYPED_TEST_P(UserTable, AConnectionThatBrokeIsMadeAnewBeforeTheStatement)
{
    using lines = std::vector<std::string>;
    auto& database = *this->database;
    auto& db = this->db;
    text_user found;
    ASSERT_EQ(TypeParam::find(database, "alice", &found, table_fields::with_hash), table_result::done);
    // Every statement below meets a session that the server ended while the connection
    // was idle, writes that must not run twice included.
    log_capture log;
    db.end_other_sessions();
    EXPECT_EQ(TypeParam::insert(database, record("bob", "guests", "/home/bob", "h")), table_result::done);
    db.end_other_sessions();
    EXPECT_EQ(TypeParam::remove(database, "alice"), table_result::done);
    db.end_other_sessions();
    EXPECT_EQ(TypeParam::update(database, record("bob", "staff", "/srv/bob", "h2")), table_result::done);
    db.end_other_sessions();
    EXPECT_EQ(TypeParam::find(database, "bob", &found, table_fields::with_hash), table_result::done);
    EXPECT_EQ(found.home, "/srv/bob");
    EXPECT_EQ(db.users(), lines{"bob:staff:/srv/bob:h2"});
    EXPECT_EQ(log.lines(), lines{});
}

REGISTER_TYPED_TEST_SUITE_P(UserTable, EachOperationTellsWhatItFound, AConnectionThatBrokeIsMadeAnewBeforeTheStatement);
