// The table store of -a, -e and -d on the private MariaDB server that the test fixture
// started.

#include "auth/mysql_backend.h"
#include "support/mysql_test_db.h"
#include "tool/mysql_user_store.h"
#include "tool/table_user_store_contract.h"

namespace {

// Tells the shared TableUserStore contract how to reach MariaDB: the fixture's option file is the
// configuration, and the back-end's init and end open and close the connection that the store can
// share.
struct mysql_store {
    using store = mysql_user_store;
    using database = mysql_test_database;
    static std::string config() { return test_option_file(); }
    static int init(const std::string& option_file) { return mysql_backend_init(option_file.c_str()); }
    static void end() { mysql_backend_end(); }
    static std::string nowhere(const temp_dir& dir)
    {
        // The client socket names a file in the temp directory that nothing creates, so every
        // connect attempt fails.
        return dir.write("nowhere.cnf", "[client]\nsocket = " + dir.file("none.sock") + "\n");
    }
    static std::string nowhere_reason(const temp_dir& dir)
    {
        // This must equal the logged line exactly, socket path included.
        return "mysql_real_connect: Can't connect to local server through socket '" + dir.file("none.sock") + "' (2)";
    }
    // With the table renamed, preparing any statement fails.
    static void hide_table(database& db) { db.run("RENAME TABLE kestrad_users TO kestrad_users_away"); }
    static void restore(database& db) { db.restore(); }
    static std::string missing_table(const char* statement)
    {
        return "mysql_stmt_prepare(" + std::string(statement) + "): Table 'kestrad.kestrad_users' doesn't exist";
    }
};

} // namespace

// Runs every test of the contract against MariaDB.
INSTANTIATE_TYPED_TEST_SUITE_P(MysqlUserStore, TableUserStore, mysql_store);
