// The "mysql" method on the private server that the test fixture started: what every
// back-end of virtual users answers alike, and what only a database can do. Each test starts
// from the same three rows; rows changed behind the back-end's back show where an answer
// came from.

#include "auth/auth.h"
#include "auth/hashes.h"
#include "auth/mysql_backend.h"
#include "auth/mysql_connection.h"
#include "auth/mysql_users.h"
#include "auth/table_users.h"
#include "auth/virtual_user_cache.h"
#include "auth/virtual_user_contract.h"
#include "support/log_capture.h"
#include "support/mysql_test_db.h"
#include "support/still_clock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using lines = std::vector<std::string>;

// The option file of the account that may change the users.
std::string writer_option_file()
{
    return test_option_file();
}

// The table, reached with that account.
class writer_table final : public mysql_table_users<writer_option_file> {};

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(MysqlTable, VirtualUserBackend, writer_table);

namespace {

class MysqlBackend : public testing::Test {
protected:
    void SetUp() override
    {
        put_contract_users(db, alice_hash, bob_hash);
        ASSERT_EQ(mysql_backend_init(option_file.c_str()), 0);
    }
    void TearDown() override
    {
        mysql_backend_end();
        // A test that hid the table or locked the account puts it back for the next one.
        db.restore();
    }

    mysql_test_database db;
    const std::string option_file = test_option_file();
    const std::string alice_hash = make_hash("secret", "$1$");
    const std::string bob_hash = make_hash("hunter2", "$6$");
};

TEST_F(MysqlBackend, NamesCompareByteForByte)
{
    // Pairs that a collation of the server's defaults would take for one name.
    struct Case {
        const char* name;
        const char* home;
    };
    const Case users[] = {
        {"Bob", "/home/Bob"},           {"BOB", "/home/BOB"},
        {"jos\xc3\xa9", "/home/jose-accent"}, {"jose", "/home/jose"},
        {"carol", "/home/carol"},       {"carol ", "/home/carol-blank"},
        {"stra\xc3\x9f\x65", "/home/sharp-s"}, {"strasse", "/home/strasse"},
        {"b\xe9\x62", "/home/no-utf-8"},      {"b\xc3\xa9\x62", "/home/utf-8"},
    };
    for (const Case& c : users)
        db.put_user(c.name, "staff", c.home, alice_hash);
    for (const Case& c : users) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mysql_backend_get_home(c.name), c.home);
        ASSERT_EQ(mysql_backend_check(c.name, "secret"), 0);
        EXPECT_EQ(mysql_backend_get_home(c.name), c.home);
    }
    for (const char* unknown : {"BoB", "jos\xc3\x89", "carol  ", " carol", "Strasse", "b\xc9\x62"}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(mysql_backend_get_home(unknown), std::nullopt);
        EXPECT_EQ(mysql_backend_check(unknown, "secret"), -1);
    }
    // "bob" of the fixture is a user of its own beside them.
    EXPECT_EQ(mysql_backend_get_home("bob"), "/home/bob");
}

TEST_F(MysqlBackend, EveryFieldOfTheLongestLineFits)
{
    // A line of the text user file holds at most 2047 characters, so no field is longer.
    const std::string name(2047, 'n');
    const std::string home = "/" + std::string(2046, 'h');
    const std::string group(2047, 'g');
    db.put_user(name, group, home, alice_hash);
    EXPECT_EQ(mysql_backend_check(name.c_str(), "secret"), 0);
    EXPECT_EQ(mysql_backend_get_home(name.c_str()), home);
    EXPECT_EQ(mysql_backend_is_group_member(name.c_str(), group.c_str()), 1);
    EXPECT_EQ(mysql_backend_get_home(name.substr(1).c_str()), std::nullopt);
}

TEST_F(MysqlBackend, ADatabaseErrorIsLoggedAndFindsNobody)
{
    // A new connection, so that even preparing the lookup meets the missing table.
    mysql_backend_end();
    ASSERT_EQ(mysql_backend_init(option_file.c_str()), 0);
    db.run("RENAME TABLE kestrad_users TO kestrad_users_away");
    log_capture log;
    EXPECT_EQ(mysql_backend_check("alice", "secret"), -1);
    EXPECT_EQ(mysql_backend_get_home("bob"), std::nullopt);
    EXPECT_EQ(mysql_backend_is_group_member("bob", "guests"), 0);
    // The check reads the hash; the group and home questions read the row without it.
    const std::string check = "mysql_stmt_prepare(kestrad_find_user): Table 'kestrad.kestrad_users' doesn't exist";
    const std::string query = "mysql_stmt_prepare(kestrad_find_entry): Table 'kestrad.kestrad_users' doesn't exist";
    EXPECT_EQ(log.lines(), (lines{check, query, query}));
    db.run("RENAME TABLE kestrad_users_away TO kestrad_users");
    EXPECT_EQ(mysql_backend_get_home("bob"), "/home/bob");
}

TEST_F(MysqlBackend, ASessionThatEndedIsResumedOnANewOne)
{
    log_capture log;
    ASSERT_EQ(mysql_backend_check("alice", "secret"), 0);
    db.end_other_sessions();
    EXPECT_EQ(mysql_backend_get_home("bob"), "/home/bob");
    db.end_other_sessions();
    EXPECT_EQ(mysql_backend_check("bob", "hunter2"), 0);
    EXPECT_EQ(log.lines(), lines{});
}

// A clock of the test's own for the outage of the database: it moves only when the test
// moves it.
class MysqlOutage : public MysqlBackend {
protected:
    void SetUp() override
    {
        clock_seam::install(&clock);
        MysqlBackend::SetUp();
    }
    void TearDown() override
    {
        MysqlBackend::TearDown();
        clock_seam::install(nullptr);
    }
    void pass(std::chrono::milliseconds time) { clock.steady += time; }

    still_clock clock;
};

TEST_F(MysqlOutage, AnOutageIsLoggedWhenItBeginsThenSummedUpAndItsEndOnce)
{
    using namespace std::chrono_literals;
    ASSERT_EQ(mysql_backend_check("alice", "secret"), 0);
    log_capture log;
    // Keeps every new session of the method's account out, as a server that is gone would.
    db.run("ALTER USER kestrad@localhost ACCOUNT LOCK");
    db.end_other_sessions();
    const std::string reason = "mysql_real_connect: Access denied, this account is locked";
    EXPECT_EQ(mysql_backend_get_home("bob"), std::nullopt);
    EXPECT_EQ(log.lines(), lines{reason});
    // A busy server: a lookup every 100 ms for 12 s, each refused at once or after one more
    // attempt once the pause is over; the user checked before is answered from the cache.
    for (int lookup = 0; lookup < 120; ++lookup) {
        pass(100ms);
        EXPECT_EQ(mysql_backend_is_group_member("bob", "guests"), 0);
        EXPECT_EQ(mysql_backend_get_home("alice"), "/home/alice");
    }
    ASSERT_EQ(log.lines().size(), 2U);
    const std::string summary = "mysql: no database for 10 s, ";
    EXPECT_EQ(log.lines()[1].substr(0, summary.size()), summary) << log.lines()[1];
    EXPECT_NE(log.lines()[1].find("; last attempt: " + reason), std::string::npos) << log.lines()[1];
    db.run("ALTER USER kestrad@localhost ACCOUNT UNLOCK");
    log.clear();
    pass(2s);
    EXPECT_EQ(mysql_backend_get_home("bob"), "/home/bob");
    ASSERT_EQ(log.lines().size(), 1U);
    const std::string end = "mysql: database answering again after 14 s, 121 requests refused in all";
    EXPECT_EQ(log.lines()[0], end);
}

// A socket that nobody listens on, as a server that was killed leaves it; or, listening,
// one whose server takes the connection and never says a word.
class quiet_socket {
public:
    quiet_socket(const std::string& path, bool listening) : fd_(socket(AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            (listening && listen(fd_, 4) != 0))
            throw std::runtime_error("cannot bind " + path);
    }
    quiet_socket(const quiet_socket&) = delete;
    quiet_socket& operator=(const quiet_socket&) = delete;
    ~quiet_socket() { close(fd_); }

private:
    int fd_;
};

// An option file of the test's own, in the fixture's form.
std::string write_option_file(const temp_dir& dir, const std::string& name, const std::string& text)
{
    const std::string path = dir.write(name, text);
    chmod(path.c_str(), 0600);
    return path;
}

std::string fixture_password()
{
    std::ifstream in(test_option_file());
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("password = ", 0) == 0)
            return line.substr(11);
    }
    throw std::runtime_error("no password in the fixture's option file");
}

TEST_F(MysqlBackend, ADatabaseThatCannotBeReachedFailsInitWithTheReason)
{
    temp_dir files;
    const quiet_socket left_behind(files.file("killed.sock"), false);
    const std::string account = "[client]\nuser = kestrad\ndatabase = kestrad\n";
    const std::string fixture_socket = "socket = " + db.socket() + "\n";
    const std::string password = fixture_password();
    struct Case {
        std::string name;
        std::string option_file;
        std::string logged;
    };
    const Case cases[] = {
        {"no option file", files.file("missing.cnf"), "open(" + files.file("missing.cnf") + "): No such file or directory"},
        {"a directory", files.path(), "open(" + files.path() + "): Is a directory"},
        {"no server", write_option_file(files, "stopped.cnf", account + "socket = " + files.file("none.sock") + "\n"),
         "mysql_real_connect: Can't connect to local server through socket '" + files.file("none.sock") + "' (2)"},
        {"a server that was killed",
         write_option_file(files, "killed.cnf", account + "socket = " + files.file("killed.sock") + "\n"),
         "mysql_real_connect: Can't connect to local server through socket '" + files.file("killed.sock") + "' (111)"},
        {"a wrong password",
         write_option_file(files, "wrong.cnf", account + fixture_socket + "password = not-" + password + "\n"),
         "mysql_real_connect: Access denied for user 'kestrad'@'localhost' (using password: YES)"},
        {"no such database",
         write_option_file(files, "nodb.cnf", "[kestrad]\n" + fixture_socket + "user = kestrad\npassword = " + password +
                                                  "\ndatabase = nosuchdb\n"),
         "mysql_real_connect: Access denied for user 'kestrad'@'localhost' to database 'nosuchdb'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Connected before: the failed init leaves no connection behind.
        ASSERT_EQ(mysql_backend_init(option_file.c_str()), 0);
        ASSERT_EQ(mysql_backend_check("alice", "secret"), 0);
        log_capture log;
        EXPECT_EQ(mysql_backend_init(c.option_file.c_str()), -1);
        EXPECT_EQ(log.lines(), lines{c.logged});
        for (const std::string& line : log.lines())
            EXPECT_EQ(line.find(password), std::string::npos) << "the password is in the log";
        EXPECT_EQ(mysql_backend_get_home("bob"), std::nullopt);
        EXPECT_EQ(mysql_backend_check("alice", "secret"), -1);
    }
    EXPECT_EQ(mysql_backend_init(nullptr), -1);
}

TEST_F(MysqlBackend, TheOptionFilesGroupOfItsOwnIsReadAfterClient)
{
    temp_dir files;
    const std::string password = fixture_password();
    // [kestrad] says what [client] said otherwise; another program's group says nothing.
    const std::string path = write_option_file(
        files, "groups.cnf",
        "[client]\nsocket = " + db.socket() + "\nuser = kestrad\npassword = wrong\ndatabase = nosuchdb\n"
        "[kestrad]\npassword = " + password + "\ndatabase = kestrad\n[mysql]\npassword = wrong\n");
    log_capture log;
    ASSERT_EQ(mysql_backend_init(path.c_str()), 0);
    EXPECT_EQ(mysql_backend_get_home("bob"), "/home/bob");
    EXPECT_EQ(log.lines(), lines{});
}

TEST_F(MysqlBackend, AServerThatNeverAnswersEndsTheConnectWithinTheBound)
{
    temp_dir files;
    const quiet_socket silent(files.file("silent.sock"), true);
    const std::string path =
        write_option_file(files, "silent.cnf", "[client]\nuser = kestrad\nsocket = " + files.file("silent.sock") + "\n");
    log_capture log;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(mysql_backend_init(path.c_str()), -1);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(log.lines(), lines{"mysql_real_connect: Lost connection to server at 'handshake: reading initial "
                                 "communication packet', system error: 110"});
    // Without a bound the connect would wait for ever.
    EXPECT_LT(waited, 3 * database_statement_bound);
}

// Stops the fixture's server process for a while, as a server that hangs would be.
class frozen_server {
public:
    frozen_server() : pid_(read_pid())
    {
        kill(pid_, SIGSTOP);
        // The stop reaches each thread of the server in its own time; a thread still running
        // could answer a statement.
        for (int waited = 0; !stopped(); ++waited) {
            if (waited == 500)
                throw std::runtime_error("the server did not stop");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    frozen_server(const frozen_server&) = delete;
    frozen_server& operator=(const frozen_server&) = delete;
    ~frozen_server() { kill(pid_, SIGCONT); }

private:
    static pid_t read_pid()
    {
        std::ifstream in(test_mysql_dir() + "/mariadbd.pid");
        pid_t pid = 0;
        if (!(in >> pid) || pid <= 0)
            throw std::runtime_error("no pid of the fixture's server");
        return pid;
    }
    // Whether every thread of the server is stopped.
    bool stopped() const
    {
        const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
        for (const auto& task : std::filesystem::directory_iterator(tasks)) {
            std::ifstream in(task.path() / "stat");
            std::string line;
            std::getline(in, line);
            const std::size_t after_name = line.rfind(')');
            if (after_name == std::string::npos || line.compare(after_name, 3, ") T") != 0)
                return false;
        }
        return true;
    }
    pid_t pid_;
};

TEST_F(MysqlOutage, AServerThatStopsAnsweringEndsTheLookupWithinTheBound)
{
    ASSERT_EQ(mysql_backend_check("alice", "secret"), 0);
    // Prepared first, so that the wait is the statement's own.
    ASSERT_EQ(mysql_backend_get_home("carol"), std::nullopt);
    log_capture log;
    std::chrono::steady_clock::duration waited{};
    {
        const frozen_server frozen;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(mysql_backend_get_home("bob"), std::nullopt);
        waited = std::chrono::steady_clock::now() - started;
        // The user checked before is answered from the cache, with no wait at all.
        EXPECT_EQ(mysql_backend_get_home("alice"), "/home/alice");
    }
    EXPECT_EQ(log.lines(), lines{"mysql_stmt_execute(kestrad_find_entry): Lost connection to server during query"});
    EXPECT_LT(waited, 3 * database_statement_bound);
    // The session that timed out is given up; the next lookup after the pause makes a new one.
    log.clear();
    pass(std::chrono::seconds(1));
    EXPECT_EQ(mysql_backend_get_home("bob"), "/home/bob");
    EXPECT_EQ(log.lines(), lines{"mysql: database answering again after 1 s, 1 requests refused in all"});
}

TEST_F(MysqlBackend, TheHashIsNeverKeptAfterACheck)
{
    const own_lookup<mysql_connection, mysql_users_find> lookup(option_file);
    ASSERT_TRUE(lookup);
    expect_no_hash_kept_after_a_check(lookup.look_up);
}

TEST(MysqlMethod, IsTheRowAfterPgsql)
{
    expect_the_row_after<mysql_test_database>("pgsql", "MySQL", test_option_file());
}

} // namespace
