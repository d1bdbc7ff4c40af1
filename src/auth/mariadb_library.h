#pragma once
// MariaDB Connector/C, opened when the "mysql" method first needs it; it talks to MySQL
// servers as well. The code is compiled against its header for the types and constants,
// and calls its functions through this one table; nothing is linked, so no other method
// pays for the library and what it brings along.

#include <mysql.h>

// The run-time name of the library, the one its package installs.
inline constexpr const char mariadb_file[] = "libmariadb.so.3";

// Every function that the method calls, named once: the table's members and its load are
// both made from this list, so that no member is ever left unfilled.
#define MARIADB_FUNCTIONS(X) \
    X(mysql_close) \
    X(mysql_errno) \
    X(mysql_error) \
    X(mysql_get_socket) \
    X(mysql_init) \
    X(mysql_options) \
    X(mysql_real_connect) \
    X(mysql_stmt_affected_rows) \
    X(mysql_stmt_bind_param) \
    X(mysql_stmt_bind_result) \
    X(mysql_stmt_close) \
    X(mysql_stmt_errno) \
    X(mysql_stmt_error) \
    X(mysql_stmt_execute) \
    X(mysql_stmt_fetch) \
    X(mysql_stmt_fetch_column) \
    X(mysql_stmt_field_count) \
    X(mysql_stmt_init) \
    X(mysql_stmt_param_count) \
    X(mysql_stmt_prepare)

struct mariadb_functions {
// The argument names a member, which no parentheses may enclose.
#define MARIADB_MEMBER(name) decltype(&::name) name; // NOLINT(bugprone-macro-parentheses)
    MARIADB_FUNCTIONS(MARIADB_MEMBER)
#undef MARIADB_MEMBER
};

// Opens the library and fills the table the first time; later calls find it filled. 0 when
// the table is ready, -1 after one log line that names the library and what was missing.
[[nodiscard]] int mariadb_load() noexcept;

// The table; its functions may be called only after mariadb_load() gave 0.
[[nodiscard]] const mariadb_functions& mariadb() noexcept;
