// The "pgsql" method on the private server that the test fixture started: what every
// back-end of virtual users answers alike, and what only a database can do. Each test starts
// from the same three rows; rows changed behind the back-end's back show where an answer
// came from.

#include "auth/auth.h"
#include "auth/hashes.h"
#include "auth/pgsql_backend.h"
#include "auth/pgsql_users.h"
#include "auth/table_users.h"
#include "auth/virtual_user_cache.h"
#include "auth/virtual_user_contract.h"
#include "support/installed_seam.h"
#include "support/log_capture.h"
#include "support/pgsql_test_db.h"
#include "support/still_clock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The table, reached on the server itself.
class server_table final : public pgsql_table_users<test_conninfo> {};

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Table, VirtualUserBackend, server_table);

namespace {

class PgsqlBackend : public testing::Test {
protected:
    void SetUp() override
    {
        put_contract_users(db, alice_hash, bob_hash);
        ASSERT_EQ(pgsql_backend_init(conninfo.c_str()), 0);
    }
    void TearDown() override
    {
        pgsql_backend_end();
        // A test that hid the table puts it back for the next one.
        db.run("ALTER TABLE IF EXISTS kestrad_users_away RENAME TO kestrad_users");
    }

    test_database db;
    const std::string conninfo = test_conninfo();
    const std::string alice_hash = make_hash("secret", "$1$");
    const std::string bob_hash = make_hash("hunter2", "$6$");
};

TEST_F(PgsqlBackend, ADatabaseErrorIsLoggedAndFindsNobody)
{
    db.run("ALTER TABLE kestrad_users RENAME TO kestrad_users_away");
    log_capture log;
    EXPECT_EQ(pgsql_backend_check("alice", "secret"), -1);
    EXPECT_EQ(pgsql_backend_get_home("bob"), std::nullopt);
    EXPECT_EQ(pgsql_backend_is_group_member("bob", "guests"), 0);
    // The check reads the hash; the group and home questions read the row without it.
    const std::string check = "PQsendQueryParams(kestrad_find_user): relation \"kestrad_users\" does not exist";
    const std::string query = "PQsendQueryParams(kestrad_find_entry): relation \"kestrad_users\" does not exist";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{check, query, query}));
    db.run("ALTER TABLE kestrad_users_away RENAME TO kestrad_users");
    EXPECT_EQ(pgsql_backend_get_home("bob"), "/home/bob");
}

TEST_F(PgsqlBackend, ASessionThatEndedIsResumedOnANewOne)
{
    ASSERT_EQ(pgsql_backend_check("alice", "secret"), 0);
    db.end_other_sessions();
    EXPECT_EQ(pgsql_backend_get_home("bob"), "/home/bob");
    db.end_other_sessions();
    EXPECT_EQ(pgsql_backend_check("bob", "hunter2"), 0);
}

// Keeps every new session out of the database while it lives, as a server that is gone would.
class closed_database {
public:
    closed_database() { allow(false); }
    closed_database(const closed_database&) = delete;
    closed_database& operator=(const closed_database&) = delete;
    ~closed_database() { allow(true); }

private:
    void allow(bool open) { admin_.run(std::string("ALTER DATABASE kestrad ALLOW_CONNECTIONS ") + (open ? "true" : "false")); }

    test_database admin_{"user=postgres dbname=postgres"};
};

TEST_F(PgsqlBackend, ADatabaseThatWentAwayIsLoggedOnceAndTriedAfterAPause)
{
    still_clock clock;
    const installed_seam<clock_source> fake(clock);
    ASSERT_EQ(pgsql_backend_check("alice", "secret"), 0);
    log_capture log;
    const std::string line = "PQreset: connection to server on socket \"" + db.socket() +
                             "\" failed: FATAL:  database \"kestrad\" is not currently accepting connections";
    {
        const closed_database closed;
        db.end_other_sessions();
        EXPECT_EQ(pgsql_backend_get_home("bob"), std::nullopt);
        // Refused without a new attempt or a line until the pause is over.
        EXPECT_EQ(pgsql_backend_is_group_member("bob", "guests"), 0);
        // The user checked before is still answered from the cache.
        EXPECT_EQ(pgsql_backend_get_home("alice"), "/home/alice");
        EXPECT_EQ(log.lines(), std::vector<std::string>{line});
        clock.steady += database_outage::report_interval;
        EXPECT_EQ(pgsql_backend_get_home("bob"), std::nullopt);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                   line, "pgsql: no database for 10 s, 2 requests refused in the last 10 s; "
                                         "last attempt: " + line}));
    }
    // The database is back, and found at the first attempt after the pause.
    EXPECT_EQ(pgsql_backend_get_home("bob"), std::nullopt);
    clock.steady += database_outage::longest_pause;
    EXPECT_EQ(pgsql_backend_get_home("bob"), "/home/bob");
    EXPECT_EQ(log.lines().back(), "pgsql: database answering again after 12 s, 4 requests refused in all");
    EXPECT_EQ(log.lines().size(), 3U);
}

// A socket that nobody listens on, as a server that was killed leaves it.
class dead_socket {
public:
    explicit dead_socket(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind " + path);
    }
    dead_socket(const dead_socket&) = delete;
    dead_socket& operator=(const dead_socket&) = delete;
    ~dead_socket() { close(fd_); }

private:
    int fd_;
};

TEST_F(PgsqlBackend, ADatabaseThatCannotBeReachedFailsInitWithLibpqsReason)
{
    temp_dir stopped;
    temp_dir killed;
    const dead_socket left_behind(killed.file(".s.PGSQL.5432"));
    struct Case {
        std::string conninfo;
        std::string logged;
    };
    const Case cases[] = {
        {"host=" + stopped.path() + " port=5432 dbname=kestrad",
         "PQconnectdbParams: connection to server on socket \"" + stopped.path() +
             "/.s.PGSQL.5432\" failed: No such file or directory Is the server running locally and accepting "
             "connections on that socket?"},
        {"host=" + killed.path() + " port=5432 dbname=kestrad",
         "PQconnectdbParams: connection to server on socket \"" + killed.path() +
             "/.s.PGSQL.5432\" failed: Connection refused Is the server running locally and accepting "
             "connections on that socket?"},
        {conninfo + " dbname=nosuchdb",
         "PQconnectdbParams: connection to server on socket \"" + db.socket() +
             "\" failed: FATAL:  database \"nosuchdb\" does not exist"},
        {"nosuchoption=1", "PQconninfoParse: invalid connection option \"nosuchoption\""},
        // Neither keywords nor a URI: a path left over from the text method is no database's name.
        {"/usr/local/etc/kestrad/users", "PQconninfoParse: missing \"=\" after \"/usr/local/etc/kestrad/users\" in "
                                         "connection info string"},
        {"kestrad", "PQconninfoParse: missing \"=\" after \"kestrad\" in connection info string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conninfo);
        // Connected before: the failed init leaves no connection behind.
        ASSERT_EQ(pgsql_backend_init(conninfo.c_str()), 0);
        ASSERT_EQ(pgsql_backend_check("alice", "secret"), 0);
        log_capture log;
        EXPECT_EQ(pgsql_backend_init(c.conninfo.c_str()), -1);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.logged});
        EXPECT_EQ(pgsql_backend_get_home("bob"), std::nullopt);
        EXPECT_EQ(pgsql_backend_check("alice", "secret"), -1);
    }
    EXPECT_EQ(pgsql_backend_init(nullptr), -1);
}

TEST_F(PgsqlBackend, TheHashIsNeverKeptAfterACheck)
{
    const own_lookup<pgsql_connection, pgsql_users_find> lookup(conninfo);
    ASSERT_TRUE(lookup);
    expect_no_hash_kept_after_a_check(lookup.look_up);
}

TEST(PgsqlMethod, IsTheRowAfterText)
{
    expect_the_row_after<test_database>("text", "PgSQL", test_conninfo());
}

} // namespace
