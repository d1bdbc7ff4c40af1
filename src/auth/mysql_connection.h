#pragma once
// One session with the MySQL or MariaDB server that keeps the user table. Statements are
// fixed texts prepared once per session and run with bound parameters: nothing a user typed
// ever becomes part of a statement's text. Every wait on the server is bounded, on the
// client's side and by the server's own lock waits, and a database that gives no answers is
// an outage, logged and retried as database_outage says.

#include "auth/database_outage.h"
#include "auth/mariadb_library.h"
#include "base/secret.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct mysql_closer {
    void operator()(MYSQL* handle) const noexcept { mariadb().mysql_close(handle); }
};
using unique_mysql = std::unique_ptr<MYSQL, mysql_closer>;

struct mysql_stmt_closer {
    void operator()(MYSQL_STMT* statement) const noexcept { mariadb().mysql_stmt_close(statement); }
};
using unique_mysql_stmt = std::unique_ptr<MYSQL_STMT, mysql_stmt_closer>;

struct mysql_statement {
    const char* name;
    const char* sql;
    // Running it a second time gives what running it once gave, so a statement that a
    // session found gone cut off may run again on a new one without changing its answer.
    bool repeatable;
};

// What a statement came to.
enum class mysql_statement_status {
    ran,       // it ran; the outcome's rows say what it changed or found
    duplicate, // it would have given a second row the same key, and changed nothing
    failed,    // the reason is logged
};

struct mysql_outcome {
    mysql_statement_status status;
    // The rows that a change changed (found, for an update), or whether a query read a row.
    unsigned long long rows;
};

class mysql_connection {
public:
    // Connects with the settings of the option file's groups [client] and [kestrad]. None,
    // after one log line with the reason, when the file cannot be read, the server cannot be
    // reached or refuses the account, or memory runs out.
    static std::unique_ptr<mysql_connection> open(const char* option_file) noexcept;

    mysql_connection(const mysql_connection&) = delete;
    mysql_connection& operator=(const mysql_connection&) = delete;

    // Runs the statement with the values bound to its parameters in order. A query puts
    // the columns of its first row into `row`, one secret each, so that a hash among them
    // is wiped wherever it goes. A session found gone is made anew first. During an outage
    // the statement fails at once until the next attempt is due.
    mysql_outcome run(const mysql_statement& statement, std::initializer_list<std::string_view> values,
                      std::vector<secret>* row = nullptr) noexcept;

private:
    mysql_connection(std::string option_file, unique_mysql session)
        : option_file_(std::move(option_file)), session_(std::move(session))
    {
    }

    bool still_connected() const;
    bool reconnect();
    MYSQL_STMT* prepared(const mysql_statement& statement);
    mysql_outcome attempt(const mysql_statement& statement, std::initializer_list<std::string_view> values,
                          std::vector<secret>* row);
    mysql_outcome failure(const char* function, const mysql_statement& statement, MYSQL_STMT* handle);
    void report(const mysql_outcome& outcome);

    std::string option_file_;
    database_outage outage_{"mysql"};
    unique_mysql session_;
    // What the server has prepared in the current session; closed before the session is.
    std::vector<std::pair<const mysql_statement*, unique_mysql_stmt>> prepared_;
    // The client library gave up on the session (it broke, or a wait ran out): the next
    // statement needs a new one.
    bool lost_ = false;
    // The error number and the log line of the last statement's failure; 0 and empty when
    // it did not fail.
    unsigned int last_error_ = 0;
    std::string last_failure_;
};
