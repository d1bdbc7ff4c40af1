#pragma once
// A table of a database method with alice alone in it, and a connection of the method's own
// to it, for the tests of the table operations. `Kind` says how to reach the database:
//   using connection = ...;           // the method's connection
//   using database = ...;             // the tests' own session: run(sql), put_user(...)
//   static std::string config();      // the method's configuration
//   static void restore(database&);   // puts back what a test took away

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The table with alice alone in it, and a connection of the method's own to it.
template <class Kind>
class user_table_test : public testing::Test {
protected:
    using lines = std::vector<std::string>;

    void SetUp() override
    {
        db.run("DELETE FROM kestrad_users");
        db.put_user("alice", "staff", "/home/alice", "$1$salt$alice");
        database = Kind::connection::open(Kind::config().c_str());
        ASSERT_TRUE(database);
    }
    void TearDown() override { Kind::restore(db); }

    typename Kind::database db;
    std::unique_ptr<typename Kind::connection> database;
};
