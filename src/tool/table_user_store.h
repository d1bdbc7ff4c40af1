#pragma once
// The virtual users of a method that keeps them in a database table that every server of a
// fleet reads. Each change is one statement, so the database itself tells a user who came or
// went since the lookup from a failure, whichever host made the other change.
//
// `Table` names the method's connection and its table operations:
//   using connection = ...;
//   static connection* shared();                     // the back-end's, when the load made one
//   static std::unique_ptr<connection> open(const char* config);   // one of the store's own
//   static int get(connection*, const char* name, text_user*);     // 0 found, -1 otherwise
//   static table_result insert(connection&, const text_user&);
//   static table_result update(connection&, const text_user&);
//   static table_result remove(connection&, const char* name);

#include "auth/user_table.h"
#include "tool/user_store.h"

#include <memory>
#include <string>

// The answer of a table operation as the maintenance actions take it.
[[nodiscard]] store_result store_result_of(table_result result) noexcept;

template <class Table>
class table_user_store final : public user_store {
public:
    // config is the method's configuration, used only when the load made no connection that
    // the store can share.
    explicit table_user_store(std::string config) : config_(std::move(config)) {}

    int find(const char* name, text_user& user) const override { return Table::get(database(), name, &user); }

    store_result add(const text_user& user) const override
    {
        typename Table::connection* connection = database();
        if (connection == nullptr)
            return store_result::failed;
        return store_result_of(Table::insert(*connection, user));
    }

    store_result replace(const char* name, const text_user& user) const override
    {
        // The row is found by the record's name; a record under another name would rename the
        // user, which no action asks for.
        if (name == nullptr || !user.name || *user.name != name)
            return store_result::failed;
        typename Table::connection* connection = database();
        if (connection == nullptr)
            return store_result::failed;
        return store_result_of(Table::update(*connection, user));
    }

    store_result remove(const char* name) const override
    {
        typename Table::connection* connection = database();
        if (connection == nullptr)
            return store_result::failed;
        return store_result_of(Table::remove(*connection, name));
    }

private:
    // The back-end's connection when the load made one; otherwise one of the store's own,
    // made at the first step and tried again at each later one while the database cannot
    // be reached. None after a log line with the client library's reason.
    typename Table::connection* database() const
    {
        if (typename Table::connection* shared = Table::shared())
            return shared;
        if (!own_)
            own_ = Table::open(config_.c_str());
        return own_.get();
    }

    std::string config_;
    mutable std::unique_ptr<typename Table::connection> own_;
};
