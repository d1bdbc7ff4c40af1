#pragma once
// Virtual users kept in the table of a fixture's database server, for the contract suite of
// the back-ends of virtual users (virtual_user_contract.h): the rows are written straight into
// the database through the tests' own session (`Database`), and the method of `method` reads
// them with the configuration that `config` gives (the server's own connection string, a
// pooler's in front of it, or an option file).

#include "auth/auth.h"
#include "auth/mysql_backend.h"
#include "auth/pgsql_backend.h"
#include "support/mysql_test_db.h"
#include "support/pgsql_test_db.h"

#include <optional>
#include <string>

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
