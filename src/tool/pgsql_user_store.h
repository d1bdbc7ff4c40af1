#pragma once
// The virtual users of the "pgsql" method: the table that every server of a fleet reads.
// Each change is one statement, so the database itself tells a user who came or went
// since the lookup from a failure, whichever host made the other change.

#include "auth/pgsql_connection.h"
#include "tool/user_store.h"

#include <memory>
#include <string>

class pgsql_user_store final : public user_store {
public:
    // conninfo is the method's libpq connection string, used only when the load made no
    // connection that the store can share.
    explicit pgsql_user_store(std::string conninfo) : conninfo_(std::move(conninfo)) {}

    int find(const char* name, text_user& user) const override;
    store_result add(const text_user& user) const override;
    store_result replace(const char* name, const text_user& user) const override;
    store_result remove(const char* name) const override;

private:
    // The back-end's connection when the load made one; otherwise one of the store's own,
    // made at the first step and tried again at each later one while the database cannot
    // be reached. None after a log line with libpq's reason.
    pgsql_connection* database() const;

    std::string conninfo_;
    mutable std::unique_ptr<pgsql_connection> own_;
};
