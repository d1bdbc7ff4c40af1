/*
 * Gives a test a root session over the fixture server's socket to the kestrad database. It runs
 * any statement through run, which prepares it and binds every parameter and every result column
 * as a blob, returning each row as strings. users, put_user, other_sessions, end_other_sessions
 * and restore are all built on run and share the one session held in session_, which stays open
 * until the object is destroyed.
 */
#include "support/mysql_test_db.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace {

// Lets a unique_ptr close the prepared statement on every way out of run, including the throws
// from fail, so a failed statement leaves no handle open on the session.
struct statement_closer {
    void operator()(MYSQL_STMT* statement) const noexcept { mysql_stmt_close(statement); }
};

} // namespace

// Throws instead of returning an empty path, so a test started outside ctest fails with the reason
// rather than looking for a socket in the wrong place.
std::string test_mysql_dir()
{
    const char* dir = std::getenv("KESTRAD_MYSQL_DIR");
    if (dir == nullptr)
        throw std::runtime_error("KESTRAD_MYSQL_DIR is not set: run the tests through ctest, which starts the server");
    return dir;
}

// For a fixture directory D, the writer gives "D/client.cnf" and the reader gives "D/reader.cnf".
std::string test_option_file(mysql_account account)
{
    return test_mysql_dir() + (account == mysql_account::writer ? "/client.cnf" : "/reader.cnf");
}

// socket_ is declared before session_, so it is built first. An empty directory means the
// fixture's, giving "<dir>/mysqld.sock". The connection is as root with no password over that
// socket. CLIENT_FOUND_ROWS makes affected-row counts report matched rows rather than changed
// rows. A null from mysql_init is reported as "no memory".
mysql_test_database::mysql_test_database(const std::string& directory)
    : socket_((directory.empty() ? test_mysql_dir() : directory) + "/mysqld.sock"), session_(mysql_init(nullptr))
{
    if (!session_ || mysql_real_connect(session_.get(), nullptr, "root", nullptr, "kestrad", 0, socket_.c_str(),
                                        CLIENT_FOUND_ROWS) == nullptr)
        throw std::runtime_error("test session: " + std::string(session_ ? mysql_error(session_.get()) : "no memory"));
}

std::vector<std::vector<std::string>> mysql_test_database::run(const std::string& sql,
                                                               const std::vector<std::string>& values)
{
    const std::unique_ptr<MYSQL_STMT, statement_closer> statement(mysql_stmt_init(session_.get()));
    // Reads the error from the statement handle, so it is called only after the null check below.
    const auto fail = [&] { throw std::runtime_error(sql + ": " + mysql_stmt_error(statement.get())); };
    if (!statement)
        throw std::runtime_error(sql + ": no memory");
    if (mysql_stmt_prepare(statement.get(), sql.data(), sql.size()) != 0)
        fail();
    // Each value is bound as a blob by pointer and length, so any bytes, including NUL, reach the
    // server unchanged. The pointers point into values, which outlives the execute.
    std::vector<MYSQL_BIND> parameters(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        parameters[i].buffer_type = MYSQL_TYPE_BLOB;
        parameters[i].buffer = const_cast<char*>(values[i].data());
        parameters[i].buffer_length = values[i].size();
    }
    // With no values, no parameter array is bound, and the statement is executed as prepared.
    if ((!values.empty() && mysql_stmt_bind_param(statement.get(), parameters.data()) != 0) ||
        mysql_stmt_execute(statement.get()) != 0)
        fail();
    std::vector<std::vector<std::string>> rows;
    // A statement without a result set, such as INSERT, KILL or RENAME, has no fields and gives an
    // empty vector.
    const unsigned int columns = mysql_stmt_field_count(statement.get());
    if (columns == 0)
        return rows;
    // The first binding gives every column a one-byte dummy buffer whose length is zero. The
    // vector zeroes it. A fetch therefore fills only lengths and nulls, and any non-empty value
    // reports MYSQL_DATA_TRUNCATED.
    std::vector<MYSQL_BIND> results(columns);
    std::vector<unsigned long> lengths(columns);
    std::vector<my_bool> nulls(columns);
    char nothing = 0;
    for (unsigned int column = 0; column < columns; ++column) {
        results[column].buffer_type = MYSQL_TYPE_BLOB;
        results[column].buffer = &nothing;
        results[column].length = &lengths[column];
        results[column].is_null = &nulls[column];
    }
    if (mysql_stmt_bind_result(statement.get(), results.data()) != 0)
        fail();
    int fetched = 0;
    // Truncation is the normal result of the dummy binding, so it counts as a row just like 0
    // does.
    while ((fetched = mysql_stmt_fetch(statement.get())) == 0 || fetched == MYSQL_DATA_TRUNCATED) {
        std::vector<std::string>& row = rows.emplace_back();
        for (unsigned int column = 0; column < columns; ++column) {
            // Second pass for each column: a string sized from the reported length is filled from
            // offset 0. An empty or null value has length 0 and is not fetched.
            std::string value(lengths[column], '\0');
            MYSQL_BIND whole{};
            whole.buffer_type = MYSQL_TYPE_BLOB;
            whole.buffer = value.data();
            whole.buffer_length = value.size();
            if (!value.empty() && mysql_stmt_fetch_column(statement.get(), &whole, column, 0) != 0)
                fail();
            // A null becomes the text "NULL", so it reads the same as a stored string "NULL".
            row.push_back(nulls[column] ? "NULL" : value);
        }
    }
    // The loop ends normally only on MYSQL_NO_DATA. Any other code, such as an error, throws with
    // the statement's message.
    if (fetched != MYSQL_NO_DATA)
        fail();
    return rows;
}

// For example, the row (bob, staff, /home/bob, h) becomes "bob:staff:/home/bob:h". A null field
// shows as "NULL".
std::vector<std::string> mysql_test_database::users()
{
    std::vector<std::string> lines;
    for (const auto& row : run("SELECT name, groupname, home, hash FROM kestrad_users ORDER BY name"))
        lines.push_back(row[0] + ":" + row[1] + ":" + row[2] + ":" + row[3]);
    return lines;
}

// The insert has no column list, so the values must follow the table's column order: name,
// groupname, home, hash. On a duplicate key, the other three columns are overwritten.
void mysql_test_database::put_user(const std::string& name, const std::string& group, const std::string& home,
                                   const std::string& hash)
{
    run("INSERT INTO kestrad_users VALUES (?, ?, ?, ?) ON DUPLICATE KEY UPDATE "
        "groupname = VALUES(groupname), home = VALUES(home), hash = VALUES(hash)",
        {name, group, home, hash});
}

// Counts the server's sessions, leaving out this one, daemon threads and those of the system user.
// COUNT(*) always gives exactly one row, so [0][0] exists.
int mysql_test_database::other_sessions()
{
    return std::stoi(run("SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                         "WHERE ID <> CONNECTION_ID() AND COMMAND <> 'Daemon' AND USER <> 'system user'")[0][0]);
}

// Gathers the IDs first and then kills each one, ignoring errors. It then polls every 10 ms, up to
// 1000 times (about 10 s). It returns without throwing even if sessions remain.
void mysql_test_database::end_other_sessions()
{
    const auto sessions = run("SELECT ID FROM information_schema.PROCESSLIST "
                              "WHERE ID <> CONNECTION_ID() AND COMMAND <> 'Daemon' AND USER <> 'system user'");
    for (const auto& session : sessions) {
        // A session that ended by itself meanwhile is no failure.
        const std::string kill = "KILL CONNECTION " + session[0];
        (void)mysql_real_query(session_.get(), kill.data(), kill.size());
    }
    // A killed session ends a moment later, when its thread sees the kill.
    for (int waited = 0; waited < 1000 && other_sessions() > 0; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// UNLOCK TABLES releases table locks held by this session, and ROLLBACK ends any transaction it
// left open.
void mysql_test_database::restore()
{
    run("UNLOCK TABLES");
    run("ROLLBACK");
    // The rename runs only when the away table exists; otherwise COUNT gives the text "0".
    if (run("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'kestrad' "
            "AND TABLE_NAME = 'kestrad_users_away'")[0][0] != "0")
        run("RENAME TABLE kestrad_users_away TO kestrad_users");
    // Unlocks the method's account whether or not a test locked it.
    run("ALTER USER kestrad@localhost ACCOUNT UNLOCK");
}
