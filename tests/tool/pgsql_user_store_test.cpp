// The table store of -a, -e and -d on the private PostgreSQL server that the test fixture
// started.

#include "auth/pgsql_backend.h"
#include "support/pgsql_test_db.h"
#include "tool/pgsql_user_store.h"
#include "tool/table_user_store_contract.h"

namespace {

// The PostgreSQL session of the tests, with the count of the others.
class pgsql_test_session : public test_database {
public:
    // Counts the sessions on this database other than the tests' own, so a test can see whether
    // the back-end or the store opened one. After the back-end's init, for example, the count is
    // 1.
    int other_sessions()
    {
        // The single row and column hold the count as text.
        return std::stoi(run("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                             "AND pid <> pg_backend_pid()")[0][0]);
    }
};

struct pgsql_store {
    using store = pgsql_user_store;
    using database = pgsql_test_session;
    static std::string config() { return test_conninfo(); }
    static int init(const std::string& conninfo) { return pgsql_backend_init(conninfo.c_str()); }
    static void end() { pgsql_backend_end(); }
    // A host set to the temp directory's path makes libpq look for a server socket there, and none
    // exists.
    static std::string nowhere(const temp_dir& dir) { return "host=" + dir.path() + " dbname=kestrad"; }
    static std::string nowhere_reason(const temp_dir& dir)
    {
        // libpq names the socket file in that directory after the default port.
        return "PQconnectdbParams: connection to server on socket \"" + dir.path() +
               "/.s.PGSQL.5432\" failed: No such file or directory Is the server running locally and accepting "
               "connections on that socket?";
    }
    static void hide_table(database& db) { db.run("ALTER TABLE kestrad_users RENAME TO kestrad_users_away"); }
    // IF EXISTS lets TearDown call this after every test, including those that never hid the
    // table.
    static void restore(database& db) { db.run("ALTER TABLE IF EXISTS kestrad_users_away RENAME TO kestrad_users"); }
    static std::string missing_table(const char* statement)
    {
        // The table is missing when the statement is sent, not when it is prepared, so the line
        // names PQsendQueryParams.
        return "PQsendQueryParams(" + std::string(statement) + "): relation \"kestrad_users\" does not exist";
    }
};

} // namespace

// Runs every test of the contract against PostgreSQL.
INSTANTIATE_TYPED_TEST_SUITE_P(PgsqlUserStore, TableUserStore, pgsql_store);
