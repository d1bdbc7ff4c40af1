#pragma once
// The private MariaDB server that the test fixture started for this build, and a session of
// the test's own, as the server's administrator, to set rows up and look at them behind the
// code's back.

#include "support/user_record.h"

#include <mysql.h>

#include <memory>
#include <string>
#include <vector>

// The fixture's directory; throws when the tests were not started with one.
std::string test_mysql_dir();
// The option file of the fixture's account that may change the users, or of the one that
// may only read them.
enum class mysql_account { writer, reader };
std::string test_option_file(mysql_account account = mysql_account::writer);

class mysql_test_database {
public:
    // The administrator's session on the database of the users; on the server of `directory`
    // when given, else on the fixture's.
    explicit mysql_test_database(const std::string& directory = "");
    mysql_test_database(const mysql_test_database&) = delete;
    mysql_test_database& operator=(const mysql_test_database&) = delete;

    // Runs one statement with its values bound; throws with the server's message on failure.
    // The rows it gave, every value as text ("NULL" for a null).
    std::vector<std::vector<std::string>> run(const std::string& sql, const std::vector<std::string>& values = {});
    // The table as "name:groupname:home:hash" lines, ordered by name, byte for byte.
    std::vector<std::string> users();
    void put_user(const std::string& name, const std::string& group, const std::string& home,
                  const std::string& hash);
    // The path of the server's socket.
    const std::string& socket() const { return socket_; }
    // Ends every session of the server but this one, and waits until they are gone.
    void end_other_sessions();
    // Sessions of the server other than this one and the server's own.
    int other_sessions();
    // Undoes what a test may have done to the server: the table renamed to
    // kestrad_users_away, the method's account locked, a lock held by this session.
    void restore();

private:
    struct closer {
        void operator()(MYSQL* session) const noexcept { mysql_close(session); }
    };
    std::string socket_;
    std::unique_ptr<MYSQL, closer> session_;
};
