#pragma once
// The five operations of a method that keeps its virtual users in a database table, on one
// connection: init connects with the method's configuration, and a database that cannot be
// reached fails it (and so the load); check, is_group_member and get_home go through the
// cache of the last checked user, whose lookups read the table on that connection; end
// closes it. Each such method is one of these behind its row of the method table.

#include "auth/user_table.h"
#include "auth/virtual_user_cache.h"

#include <memory>
#include <optional>
#include <string>

// `Connection::open(config)` connects, or gives none after a log line; `find` reads one
// user's row.
template <class Connection, table_result (*find)(Connection&, const char*, text_user*, table_fields)>
class database_backend {
public:
    database_backend() = default;
    database_backend(const database_backend&) = delete;
    database_backend& operator=(const database_backend&) = delete;

    int init(const char* config)
    {
        if (config == nullptr)
            return -1;
        database_.reset();
        database_ = Connection::open(config);
        return database_ ? 0 : -1;
    }
    int check(const char* user, const char* password) { return cache_.check(user, password); }
    void end()
    {
        database_.reset();
        cache_.clear();
    }
    int is_group_member(const char* user, const char* group) const { return cache_.is_group_member(user, group); }
    std::optional<std::string> get_home(const char* user) const { return cache_.get_home(user); }

    // The connection that init made, for the tool's changes to the same table: none before
    // init, after end, or when init could not connect.
    Connection* connection() const { return database_.get(); }

private:
    // Without a connection nobody is found; a database error is logged and finds nobody
    // too. The cache calls plain functions, which reach the one connection of the method.
    static int look_up(const char* user, text_user* record)
    {
        return table_users_get<Connection, find>(database_.get(), user, record, table_fields::with_hash);
    }
    // The group and home questions read the row without its hash.
    static int query(const char* user, text_user* record)
    {
        return table_users_get<Connection, find>(database_.get(), user, record, table_fields::without_hash);
    }

    static inline std::unique_ptr<Connection> database_;
    virtual_user_cache cache_{look_up, query};
};
