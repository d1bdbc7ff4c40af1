#pragma once
// Virtual users kept in the table of the fixture's server, for the contract suite of the
// back-ends of virtual users (virtual_user_contract.h): the rows are written straight into
// the database, and the "pgsql" method reads them through the connection string that
// `conninfo` gives (the server's own, or a pooler's in front of it).

#include "auth/pgsql_backend.h"
#include "support/pgsql_test_db.h"

#include <optional>
#include <string>

template <std::string (*conninfo)()>
class table_users {
public:
    table_users() { db_.run("DELETE FROM kestrad_users"); }
    int init() const { return pgsql_backend_init(conninfo().c_str()); }
    void put(const std::string& name, const std::string& group, const std::string& home, const std::string& hash)
    {
        db_.put_user(name, group, home, hash);
    }
    void clear() { db_.run("DELETE FROM kestrad_users"); }

    static int check(const char* user, const char* password) { return pgsql_backend_check(user, password); }
    static void end() { pgsql_backend_end(); }
    static int is_group_member(const char* user, const char* group)
    {
        return pgsql_backend_is_group_member(user, group);
    }
    static std::optional<std::string> get_home(const char* user) { return pgsql_backend_get_home(user); }

private:
    test_database db_;
};
