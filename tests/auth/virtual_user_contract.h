#pragma once
// What every back-end of virtual users answers the same way, whatever keeps its users: the
// password checked against the stored hash, the last checked user kept (without its hash)
// for the group and home questions, everybody else read afresh. A back-end's test binary
// includes this once and instantiates the suite with a type that keeps the users:
//
//   struct Users {
//       Users();                      // a store that holds nobody, ready for init()
//       int init();                   // the back-end's init with this store as configuration
//       void put(name, group, home, hash); // adds the user, or changes the user's fields
//       void clear();                 // leaves the store without any user
//       static int check(...); static void end(); static int is_group_member(...);
//       static std::optional<std::string> get_home(...);   // the back-end's operations
//   };

#include "auth/hashes.h"
#include "auth/virtual_user_cache.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

template <class Users>
class VirtualUserBackend : public testing::Test {
protected:
    void SetUp() override
    {
        users.put("alice", "staff", "/home/alice", alice_hash);
        users.put("bob", "guests", "/home/bob", bob_hash);
        users.put("eve", "staff", "/home/eve", ""); // an empty hash lets nobody in
        ASSERT_EQ(users.init(), 0);
    }
    void TearDown() override { Users::end(); }

    Users users;
    const std::string alice_hash = make_hash("secret", "$1$");
    const std::string bob_hash = make_hash("hunter2", "$6$");
};

TYPED_TEST_SUITE_P(VirtualUserBackend);

TYPED_TEST_P(VirtualUserBackend, ChecksThePasswordAgainstTheStoredHash)
{
    struct Case {
        const char* user;
        const char* password;
        int expected;
    };
    const Case cases[] = {
        {"alice", "secret", 0},
        {"bob", "hunter2", 0},
        {"alice", "hunter2", -1},
        {"alice", "Secret", -1},
        {"alice", "", -1},
        {"alice", nullptr, -1},
        {"Alice", "secret", -1},
        {"eve", "", -1},
        {"nobody", "secret", -1},
        {nullptr, "secret", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user ? c.user : "(none)") + "/" + (c.password ? c.password : "(none)"));
        EXPECT_EQ(TypeParam::check(c.user, c.password), c.expected);
    }
}

TYPED_TEST_P(VirtualUserBackend, TheCheckedUserIsAnsweredFromTheCacheWhateverThePassword)
{
    struct Case {
        const char* password;
        int expected;
    };
    for (const Case& c : {Case{"secret", 0}, Case{"wrong", -1}}) {
        SCOPED_TRACE(c.password);
        this->users.put("alice", "staff", "/home/alice", this->alice_hash);
        this->users.put("bob", "guests", "/home/bob", this->bob_hash);
        EXPECT_EQ(TypeParam::check("alice", c.password), c.expected);
        this->users.put("alice", "moved", "/elsewhere/alice", this->alice_hash);
        this->users.put("bob", "moved", "/elsewhere/bob", this->bob_hash);
        EXPECT_EQ(TypeParam::get_home("alice"), "/home/alice");
        EXPECT_EQ(TypeParam::is_group_member("alice", "staff"), 1);
        EXPECT_EQ(TypeParam::is_group_member("alice", "moved"), 0);
        EXPECT_EQ(TypeParam::is_group_member("alice", "Staff"), 0);
        // Everybody else is read from the store as it is now, also when it holds nobody.
        EXPECT_EQ(TypeParam::get_home("bob"), "/elsewhere/bob");
        EXPECT_EQ(TypeParam::is_group_member("bob", "moved"), 1);
        this->users.clear();
        EXPECT_EQ(TypeParam::get_home("alice"), "/home/alice");
        EXPECT_EQ(TypeParam::get_home("bob"), std::nullopt);
        EXPECT_EQ(TypeParam::is_group_member("bob", "guests"), 0);
    }
}

TYPED_TEST_P(VirtualUserBackend, QueriesForOtherUsersReadTheStoreAndKeepTheCache)
{
    ASSERT_EQ(TypeParam::check("alice", "secret"), 0);
    EXPECT_EQ(TypeParam::is_group_member("bob", "guests"), 1);
    EXPECT_EQ(TypeParam::get_home("bob"), "/home/bob");
    this->users.put("alice", "staff", "/elsewhere/alice", this->alice_hash);
    EXPECT_EQ(TypeParam::get_home("alice"), "/home/alice");
    this->users.clear();
    EXPECT_EQ(TypeParam::get_home("alice"), "/home/alice");
    EXPECT_EQ(TypeParam::get_home("bob"), std::nullopt);
    EXPECT_EQ(TypeParam::is_group_member("bob", "guests"), 0);
}

TYPED_TEST_P(VirtualUserBackend, GroupMembershipIsTheGroupFieldExactly)
{
    struct Case {
        const char* user;
        const char* group;
        int expected;
    };
    const Case cases[] = {
        {"alice", "staff", 1}, {"alice", "Staff", 0},  {"alice", "staff ", 0}, {"alice", "guests", 0},
        {"bob", "guests", 1},  {"bob", "staff", 0},    {"nobody", "staff", 0}, {nullptr, "staff", 0},
        {"alice", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user ? c.user : "(none)") + " in " + (c.group ? c.group : "(none)"));
        EXPECT_EQ(TypeParam::is_group_member(c.user, c.group), c.expected);
    }
}

TYPED_TEST_P(VirtualUserBackend, ANameIsOnlyEverItself)
{
    // Names that would match other users, or all of them, if a store took them for code, a
    // condition or a pattern: each is found as itself, and as nothing else.
    const char* const odd_names[] = {
        "bob'); DROP TABLE kestrad_users;--", "x' OR '1'='1", "a\\b", "%", "_", "?", "$1",
    };
    for (const char* name : odd_names) {
        SCOPED_TRACE(name);
        this->users.put(name, "odd", std::string("/home/odd") + name, this->alice_hash);
        EXPECT_EQ(TypeParam::check(name, "secret"), 0);
        EXPECT_EQ(TypeParam::get_home(name), std::string("/home/odd") + name);
        EXPECT_EQ(TypeParam::is_group_member(name, "odd"), 1);
    }
    const char* const unknown[] = {"y' OR '1'='1", "alice' --", "%e", "ali_e", "b\xc3\xa9\x62", "bob'); DROP"};
    for (const char* name : unknown) {
        SCOPED_TRACE(name);
        EXPECT_EQ(TypeParam::check(name, "secret"), -1);
        EXPECT_EQ(TypeParam::get_home(name), std::nullopt);
        EXPECT_EQ(TypeParam::is_group_member(name, "staff"), 0);
    }
    // Everybody else is there as before.
    EXPECT_EQ(TypeParam::check("alice", "secret"), 0);
    EXPECT_EQ(TypeParam::get_home("bob"), "/home/bob");
}

TYPED_TEST_P(VirtualUserBackend, AFailedLookupEmptiesTheCache)
{
    ASSERT_EQ(TypeParam::check("alice", "secret"), 0);
    EXPECT_EQ(TypeParam::check("nobody", "secret"), -1);
    this->users.put("alice", "staff", "/elsewhere/alice", this->alice_hash);
    EXPECT_EQ(TypeParam::get_home("alice"), "/elsewhere/alice");
}

TYPED_TEST_P(VirtualUserBackend, AfterEndNothingIsFound)
{
    ASSERT_EQ(TypeParam::check("alice", "secret"), 0);
    TypeParam::end();
    EXPECT_EQ(TypeParam::get_home("alice"), std::nullopt);
    EXPECT_EQ(TypeParam::is_group_member("alice", "staff"), 0);
    EXPECT_EQ(TypeParam::check("alice", "secret"), -1);
    EXPECT_EQ(TypeParam::get_home("bob"), std::nullopt);
}

REGISTER_TYPED_TEST_SUITE_P(VirtualUserBackend, ChecksThePasswordAgainstTheStoredHash,
                            TheCheckedUserIsAnsweredFromTheCacheWhateverThePassword,
                            QueriesForOtherUsersReadTheStoreAndKeepTheCache, GroupMembershipIsTheGroupFieldExactly,
                            ANameIsOnlyEverItself, AFailedLookupEmptiesTheCache, AfterEndNothingIsFound);

// What the cache keeps is not visible through a back-end's operations, so a back-end's test
// drives the cache with the back-end's own kind of lookup, on a store that holds the users of
// the suite above (alice's password "secret", bob's not "wrong", eve's hash empty): after a
// check no hash stays in it, whatever the answer.
inline void expect_no_hash_kept_after_a_check(virtual_user_lookup look_up)
{
    virtual_user_cache cache(look_up);
    struct Case {
        const char* user;
        const char* password;
        int expected;
        std::optional<std::string> home;
    };
    const Case cases[] = {
        {"alice", "secret", 0, "/home/alice"},
        {"bob", "wrong", -1, "/home/bob"},
        {"eve", "", -1, "/home/eve"},
        {"nobody", "secret", -1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        EXPECT_EQ(cache.check(c.user, c.password), c.expected);
        EXPECT_EQ(cache.cached().hash, std::nullopt);
        EXPECT_EQ(cache.cached().home, c.home);
        EXPECT_EQ(cache.cached().name.has_value(), c.home.has_value());
    }
}
