#pragma once
// MariaDB Connector/C, opened when the "mysql" method first needs it; it talks to MySQL
// servers as well. The code is compiled against its header for the types and constants,
// and calls its functions through this one table; nothing is linked, so no other method
// pays for the library and what it brings along.

#include <mysql.h>

// The run-time name of the library, the one its package installs.
inline constexpr const char mariadb_file[] = "libmariadb.so.3";

struct mariadb_functions {
    decltype(&::mysql_close) mysql_close;
    decltype(&::mysql_errno) mysql_errno;
    decltype(&::mysql_error) mysql_error;
    decltype(&::mysql_get_socket) mysql_get_socket;
    decltype(&::mysql_init) mysql_init;
    decltype(&::mysql_options) mysql_options;
    decltype(&::mysql_real_connect) mysql_real_connect;
    decltype(&::mysql_stmt_affected_rows) mysql_stmt_affected_rows;
    decltype(&::mysql_stmt_bind_param) mysql_stmt_bind_param;
    decltype(&::mysql_stmt_bind_result) mysql_stmt_bind_result;
    decltype(&::mysql_stmt_close) mysql_stmt_close;
    decltype(&::mysql_stmt_errno) mysql_stmt_errno;
    decltype(&::mysql_stmt_error) mysql_stmt_error;
    decltype(&::mysql_stmt_execute) mysql_stmt_execute;
    decltype(&::mysql_stmt_fetch) mysql_stmt_fetch;
    decltype(&::mysql_stmt_fetch_column) mysql_stmt_fetch_column;
    decltype(&::mysql_stmt_field_count) mysql_stmt_field_count;
    decltype(&::mysql_stmt_init) mysql_stmt_init;
    decltype(&::mysql_stmt_param_count) mysql_stmt_param_count;
    decltype(&::mysql_stmt_prepare) mysql_stmt_prepare;
};

// Opens the library and fills the table the first time; later calls find it filled. 0 when
// the table is ready, -1 after one log line that names the library and what was missing.
[[nodiscard]] int mariadb_load() noexcept;

// The table; its functions may be called only after mariadb_load() gave 0.
[[nodiscard]] const mariadb_functions& mariadb() noexcept;
