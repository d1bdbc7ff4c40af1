#pragma once
// Virtual users kept in the table of a fixture's database server, for the contract suite of
// the back-ends of virtual users (virtual_user_contract.h): the rows are written straight into
// the database through the tests' own session (`Database`), and the method of `method` reads
// them with the configuration that `config` gives (the server's own connection string, a
// pooler's in front of it, or an option file).

#include "auth/auth.h"
#include "auth/mysql_backend.h"
#include "auth/mysql_users.h"
#include "auth/pgsql_backend.h"
#include "auth/pgsql_users.h"
#include "support/log_capture.h"
#include "support/mysql_test_db.h"
#include "support/pgsql_test_db.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

template <class Database, const auth_method& method, std::string (*config)()>
class table_users {
public:
    table_users() { db_.run("DELETE FROM kestrad_users"); }
    int init() const { return method.init(config().c_str()); }
    void put(const std::string& name, const std::string& group, const std::string& home, const std::string& hash)
    {
        db_.put_user(name, group, home, hash);
    }
    void clear() { db_.run("DELETE FROM kestrad_users"); }

    static int check(const char* user, const char* password) { return method.check(user, password); }
    static void end() { method.end(); }
    static int is_group_member(const char* user, const char* group) { return method.is_group_member(user, group); }
    static std::optional<std::string> get_home(const char* user) { return method.get_home(user); }

private:
    Database db_;
};

// The back-ends' own operations, called straight, not through the registry.
inline constexpr auth_method pgsql_operations{"pgsql",
                                              pgsql_backend_init,
                                              pgsql_backend_check,
                                              pgsql_backend_end,
                                              pgsql_backend_is_group_member,
                                              pgsql_backend_get_home};
inline constexpr auth_method mysql_operations{"mysql",
                                              mysql_backend_init,
                                              mysql_backend_check,
                                              mysql_backend_end,
                                              mysql_backend_is_group_member,
                                              mysql_backend_get_home};

template <std::string (*conninfo)()>
using pgsql_table_users = table_users<test_database, pgsql_operations, conninfo>;
template <std::string (*option_file)()>
using mysql_table_users = table_users<mysql_test_database, mysql_operations, option_file>;

// The users every test of a database back-end starts from, as the contract suite has them:
// alice with the password "secret", bob with "hunter2", eve with an empty hash, which lets
// nobody in.
template <class Database>
void put_contract_users(Database& db, const std::string& alice_hash, const std::string& bob_hash)
{
    db.run("DELETE FROM kestrad_users");
    db.put_user("alice", "staff", "/home/alice", alice_hash);
    db.put_user("bob", "guests", "/home/bob", bob_hash);
    db.put_user("eve", "staff", "/home/eve", "");
}

// The back-end's own kind of lookup on a connection of the test's own, for the cache that the
// contract's expect_no_hash_kept_after_a_check drives; the cache calls a plain function.
template <class Connection, table_result (*find)(Connection&, const char*, text_user*, table_fields)>
class own_lookup {
public:
    explicit own_lookup(const std::string& config) { connection_ = Connection::open(config.c_str()); }
    ~own_lookup() { connection_.reset(); }
    own_lookup(const own_lookup&) = delete;
    own_lookup& operator=(const own_lookup&) = delete;

    explicit operator bool() const { return connection_ != nullptr; }
    static int look_up(const char* user, text_user* record)
    {
        return find(*connection_, user, record, table_fields::with_hash) == table_result::done ? 0 : -1;
    }

private:
    static inline std::unique_ptr<Connection> connection_;
};

// Where a database method stands in the method table: selected by its name in any letter
// case after "text", it answers from its table; the search goes on from its row, so the
// method `before` it is not found again.
template <class Database>
void expect_the_row_after(const char* before, const char* method, const std::string& config)
{
    log_capture log;
    EXPECT_EQ(kestrad_auth_init_config("text", "/nonexistent/users"), 0);
    EXPECT_EQ(kestrad_auth_init_config(method, config.c_str()), 0);
    Database db;
    db.run("DELETE FROM kestrad_users");
    db.put_user("alice", "staff", "/home/alice", "");
    EXPECT_EQ(kestrad_auth_get_home("alice"), "/home/alice");
    EXPECT_EQ(kestrad_auth_is_group_member("alice", "staff"), 1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
    EXPECT_EQ(kestrad_auth_init_config(before, config.c_str()), -1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("Authentication method (") + before + ") not found."});
    kestrad_auth_end();
}
