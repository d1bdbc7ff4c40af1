#include "auth/mysql_connection.h"

#include "base/log.h"
#include "base/unique_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <errmsg.h>
#include <fcntl.h>
#include <mysqld_error.h>
#include <new>
#include <poll.h>
#include <sys/stat.h>

namespace {

// The option file's group of its own, read after [client].
constexpr const char option_group[] = "kestrad";

// What every session runs first. A value too long for its column fails its statement
// instead of being cut short, whatever the server's own mode says. The server's lock waits
// end a second before the client's bound, so that the server's own reason is what a wait
// on a locked row or table ends with, and the session lives on.
std::string session_settings()
{
    const std::string lock_wait = std::to_string(database_statement_bound.count() - 1);
    return "SET SESSION sql_mode = 'STRICT_ALL_TABLES', innodb_lock_wait_timeout = " + lock_wait +
           ", lock_wait_timeout = " + lock_wait;
}

// The client library reads an option file that it cannot open as if it were empty, and
// would then try the server and the account of its built-in defaults: a file that cannot be
// read fails here instead, with the system's reason.
// 0 when the path is a file that can be read; the system's error number otherwise.
int unreadable(const char* path)
{
    const unique_fd file(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat info{};
    if (!file || fstat(file.get(), &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode))
        return S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return 0;
}

// A new session with the settings of the option file; none with the reason set to the
// line to log ("function: reason").
unique_mysql connect(const char* option_file, std::string& reason)
{
    if (const int failure = unreadable(option_file)) {
        reason = "open(" + std::string(option_file) + "): " + std::strerror(failure);
        return nullptr;
    }
    unique_mysql session(mariadb().mysql_init(nullptr));
    if (!session)
        throw std::bad_alloc();
    MYSQL* handle = session.get();
    const auto wait = static_cast<unsigned int>(database_statement_bound.count());
    const std::string settings = session_settings();
    const bool set = mariadb().mysql_options(handle, MYSQL_READ_DEFAULT_FILE, option_file) == 0 &&
                     mariadb().mysql_options(handle, MYSQL_READ_DEFAULT_GROUP, option_group) == 0 &&
                     mariadb().mysql_options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &wait) == 0 &&
                     mariadb().mysql_options(handle, MYSQL_OPT_READ_TIMEOUT, &wait) == 0 &&
                     mariadb().mysql_options(handle, MYSQL_OPT_WRITE_TIMEOUT, &wait) == 0 &&
                     mariadb().mysql_options(handle, MYSQL_INIT_COMMAND, settings.c_str()) == 0;
    if (!set)
        throw std::bad_alloc();
    // Found rows, not changed ones: an update that stores what the row held already still
    // tells that the row is there.
    if (mariadb().mysql_real_connect(handle, nullptr, nullptr, nullptr, nullptr, 0, nullptr, CLIENT_FOUND_ROWS) ==
        nullptr) {
        reason = "mysql_real_connect: " + std::string(mariadb().mysql_error(handle));
        return nullptr;
    }
    return session;
}

// An error of the client library rather than the server's: the session broke, or a wait ran out.
bool client_side(unsigned int number)
{
    return (number >= CR_MIN_ERROR && number <= CR_MAX_ERROR) || (number >= CER_MIN_ERROR && number <= CER_MAX_ERROR);
}

// A value bound as binary data: the server compares and stores its bytes as they are, in
// no character set.
MYSQL_BIND binary(const void* buffer, unsigned long size)
{
    MYSQL_BIND bound{};
    bound.buffer_type = MYSQL_TYPE_BLOB;
    bound.buffer = const_cast<void*>(buffer);
    bound.buffer_length = size;
    return bound;
}

} // namespace

std::unique_ptr<mysql_connection> mysql_connection::open(const char* option_file) noexcept
{
    if (option_file == nullptr || mariadb_load() != 0)
        return nullptr;
    try {
        std::string reason;
        unique_mysql session = connect(option_file, reason);
        if (!session) {
            log_message(reason);
            return nullptr;
        }
        return std::unique_ptr<mysql_connection>(new mysql_connection(option_file, std::move(session)));
    } catch (const std::bad_alloc&) {
        log_plain("mysql_real_connect: %s", "out of memory");
        return nullptr;
    }
}

bool mysql_connection::still_connected() const
{
    // A server that ended the session while it was idle (a restart, a kill, its idle
    // timeout) has closed the stream, perhaps after saying why; either makes the socket
    // readable, which it never is between statements otherwise.
    pollfd waiting{mariadb().mysql_get_socket(session_.get()), POLLIN, 0};
    return poll(&waiting, 1, 0) <= 0;
}

bool mysql_connection::reconnect()
{
    prepared_.clear();
    session_.reset();
    lost_ = false;
    std::string reason;
    session_ = connect(option_file_.c_str(), reason);
    if (!session_)
        outage_.failed(reason);
    return session_ != nullptr;
}

mysql_outcome mysql_connection::failure(const char* function, const mysql_statement& statement, MYSQL_STMT* handle)
{
    last_error_ = handle != nullptr ? mariadb().mysql_stmt_errno(handle) : mariadb().mysql_errno(session_.get());
    if (last_error_ == ER_DUP_ENTRY)
        return {mysql_statement_status::duplicate, 0};
    // The client library's own errors mean that the session broke or a wait ran out: it is
    // given up.
    if (client_side(last_error_))
        lost_ = true;
    last_failure_ = std::string(function) + "(" + statement.name + "): " +
                    (handle != nullptr ? mariadb().mysql_stmt_error(handle) : mariadb().mysql_error(session_.get()));
    return {mysql_statement_status::failed, 0};
}

void mysql_connection::report(const mysql_outcome& outcome)
{
    if (outcome.status == mysql_statement_status::failed && lost_) {
        // No answer from the database: an outage begins or goes on.
        outage_.failed(last_failure_);
        return;
    }
    // An answer, a refusal of the server's own included.
    outage_.answered();
    if (outcome.status == mysql_statement_status::failed)
        log_message(last_failure_);
}

MYSQL_STMT* mysql_connection::prepared(const mysql_statement& statement)
{
    const auto found = std::find_if(prepared_.begin(), prepared_.end(),
                                    [&](const auto& entry) { return entry.first == &statement; });
    if (found != prepared_.end())
        return found->second.get();
    unique_mysql_stmt handle(mariadb().mysql_stmt_init(session_.get()));
    if (!handle) {
        failure("mysql_stmt_init", statement, nullptr);
        return nullptr;
    }
    if (mariadb().mysql_stmt_prepare(handle.get(), statement.sql, std::strlen(statement.sql)) != 0) {
        failure("mysql_stmt_prepare", statement, handle.get());
        return nullptr;
    }
    prepared_.emplace_back(&statement, std::move(handle));
    return prepared_.back().second.get();
}

mysql_outcome mysql_connection::attempt(const mysql_statement& statement,
                                        std::initializer_list<std::string_view> values, std::vector<secret>* row)
{
    last_error_ = 0;
    last_failure_.clear();
    MYSQL_STMT* handle = prepared(statement);
    if (handle == nullptr)
        return {mysql_statement_status::failed, 0};
    std::vector<MYSQL_BIND> parameters;
    parameters.reserve(values.size());
    for (const std::string_view value : values)
        parameters.push_back(binary(value.data(), value.size()));
    if (mariadb().mysql_stmt_param_count(handle) != parameters.size()) {
        last_failure_ = "mysql_stmt_bind_param(" + std::string(statement.name) + "): wrong number of values";
        return {mysql_statement_status::failed, 0};
    }
    if ((!parameters.empty() && mariadb().mysql_stmt_bind_param(handle, parameters.data()) != 0))
        return failure("mysql_stmt_bind_param", statement, handle);
    if (mariadb().mysql_stmt_execute(handle) != 0)
        return failure("mysql_stmt_execute", statement, handle);
    const unsigned int columns = mariadb().mysql_stmt_field_count(handle);
    if (columns == 0)
        return {mysql_statement_status::ran, mariadb().mysql_stmt_affected_rows(handle)};

    // The first fetch reads no value and learns each one's length; each column is then read
    // whole into a buffer of its own size.
    std::vector<MYSQL_BIND> lengths_only(columns);
    std::vector<unsigned long> lengths(columns);
    std::vector<my_bool> nulls(columns);
    char nothing = 0;
    for (unsigned int column = 0; column < columns; ++column) {
        lengths_only[column] = binary(&nothing, 0);
        lengths_only[column].length = &lengths[column];
        lengths_only[column].is_null = &nulls[column];
    }
    if (mariadb().mysql_stmt_bind_result(handle, lengths_only.data()) != 0)
        return failure("mysql_stmt_bind_result", statement, handle);
    int fetched = mariadb().mysql_stmt_fetch(handle);
    std::vector<secret> values_read;
    const bool found = fetched == 0 || fetched == MYSQL_DATA_TRUNCATED;
    if (found) {
        values_read.reserve(columns);
        for (unsigned int column = 0; column < columns; ++column) {
            secret value = secret::zeroed(nulls[column] ? 0 : lengths[column]);
            MYSQL_BIND whole = binary(value.data(), value.size());
            whole.length = &lengths[column];
            if (!value.empty() && mariadb().mysql_stmt_fetch_column(handle, &whole, column, 0) != 0)
                return failure("mysql_stmt_fetch_column", statement, handle);
            values_read.push_back(std::move(value));
        }
        // Reading on to the end of the answer leaves the session ready for the next
        // statement; one key has no second row.
        while ((fetched = mariadb().mysql_stmt_fetch(handle)) == 0 || fetched == MYSQL_DATA_TRUNCATED) {
        }
    }
    if (fetched != MYSQL_NO_DATA)
        return failure("mysql_stmt_fetch", statement, handle);
    if (row != nullptr)
        *row = std::move(values_read);
    return {mysql_statement_status::ran, found ? 1U : 0U};
}

mysql_outcome mysql_connection::run(const mysql_statement& statement, std::initializer_list<std::string_view> values,
                                    std::vector<secret>* row) noexcept
{
    try {
        if (!outage_.may_try())
            return {mysql_statement_status::failed, 0};
        bool fresh = false;
        if (lost_ || !session_ || !still_connected()) {
            if (!reconnect())
                return {mysql_statement_status::failed, 0};
            fresh = true;
        }
        mysql_outcome outcome = attempt(statement, values, row);
        // A session may show that it is gone only when a statement is sent to it: then a
        // statement that may run twice gets one more try on a new session. A wait that ran
        // out is not tried again, which would double it.
        if (outcome.status == mysql_statement_status::failed && last_error_ == CR_SERVER_GONE_ERROR && !fresh &&
            statement.repeatable) {
            if (!reconnect())
                return {mysql_statement_status::failed, 0};
            outcome = attempt(statement, values, row);
        }
        report(outcome);
        return outcome;
    } catch (const std::bad_alloc&) {
        log_plain("mysql_stmt_execute(%s): %s", statement.name, "out of memory");
        return {mysql_statement_status::failed, 0};
    }
}
