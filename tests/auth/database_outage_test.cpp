// The outage of a database as a back-end lives through it, on a clock that the test moves:
// when a request may reach for the database, and what reaches the system log.

#include "auth/database_outage.h"
#include "support/log_capture.h"
#include "support/still_clock.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using lines = std::vector<std::string>;

class DatabaseOutage : public testing::Test {
protected:
    void SetUp() override { clock_seam::install(&clock); }
    void TearDown() override { clock_seam::install(nullptr); }

    void pass(database_outage::duration time) { clock.steady += time; }

    // A busy server: a request every `step` for `length`, each trying the database when
    // it may, and failing. How many of them reached for the database.
    int busy_without_database(database_outage& outage, database_outage::duration length,
                              database_outage::duration step = 50ms)
    {
        int attempts = 0;
        for (database_outage::duration at{}; at < length; at += step, pass(step)) {
            if (outage.may_try()) {
                ++attempts;
                outage.failed("PQreset: no server");
            }
        }
        return attempts;
    }

    still_clock clock;
    log_capture log;
};

TEST_F(DatabaseOutage, WhileTheDatabaseAnswersEveryRequestMayTryAndNothingIsLogged)
{
    database_outage outage("pgsql");
    for (int request = 0; request < 100; ++request) {
        EXPECT_TRUE(outage.may_try());
        outage.answered();
        pass(10ms);
    }
    EXPECT_FALSE(outage.ongoing());
    EXPECT_EQ(log.lines(), lines{});
}

TEST_F(DatabaseOutage, TheFirstFailureIsLoggedAsItStandsAndTheNextAttemptWaits)
{
    database_outage outage("pgsql");
    ASSERT_TRUE(outage.may_try());
    outage.failed("PQreset: connection to server failed: No such file or directory");
    EXPECT_TRUE(outage.ongoing());
    EXPECT_EQ(log.lines(), lines{"PQreset: connection to server failed: No such file or directory"});
    // Refused at once until the first pause is over, without a word.
    for (int request = 0; request < 4; ++request) {
        EXPECT_FALSE(outage.may_try());
        pass(database_outage::first_pause / 5);
    }
    pass(database_outage::first_pause / 5 - 1ns);
    EXPECT_FALSE(outage.may_try());
    pass(1ns);
    EXPECT_TRUE(outage.may_try());
    outage.failed("PQreset: again");
    EXPECT_EQ(log.lines().size(), 1U);
}

TEST_F(DatabaseOutage, ThePauseDoublesUpToItsCap)
{
    struct Case {
        int failures;
        database_outage::duration pause;
    };
    const Case cases[] = {
        {1, 250ms}, {2, 500ms}, {3, 1s}, {4, 2s}, {5, 2s}, {6, 2s},
    };
    database_outage outage("pgsql");
    int failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        ASSERT_TRUE(outage.may_try());
        outage.failed("PQreset: no server");
        ++failures;
        ASSERT_EQ(failures, c.failures);
        pass(c.pause - 1ms);
        EXPECT_FALSE(outage.may_try());
        pass(1ms);
    }
    EXPECT_TRUE(outage.may_try());
}

TEST_F(DatabaseOutage, ABusyServerLogsOneLineAnIntervalAndTheEndOnce)
{
    database_outage outage("pgsql");
    // Twenty requests a second for 25 s: 500 requests, attempts at 0, 0.25, 0.75, 1.75
    // and every 2 s from 3.75 s on.
    EXPECT_EQ(busy_without_database(outage, 25s), 15);
    // The next attempt, at 25.75 s, finds the database.
    pass(750ms);
    ASSERT_TRUE(outage.may_try());
    outage.answered();
    EXPECT_EQ(log.lines(), (lines{
                               "PQreset: no server",
                               "pgsql: no database for 10 s, 200 requests refused in the last 10 s; "
                               "last attempt: PQreset: no server",
                               "pgsql: no database for 20 s, 200 requests refused in the last 10 s; "
                               "last attempt: PQreset: no server",
                               "pgsql: database answering again after 25 s, 500 requests refused in all",
                           }));
    EXPECT_FALSE(outage.ongoing());
    // Answering on adds nothing.
    outage.answered();
    EXPECT_EQ(log.lines().size(), 4U);
}

TEST_F(DatabaseOutage, AQuietServerLogsTheCountWhenItNextAsks)
{
    database_outage outage("mysql");
    ASSERT_TRUE(outage.may_try());
    outage.failed("mysql_real_connect: Can't connect");
    pass(100ms);
    EXPECT_FALSE(outage.may_try());
    // Nothing asks for a minute: the line comes with the next request, not before.
    pass(60s);
    EXPECT_EQ(log.lines().size(), 1U);
    ASSERT_TRUE(outage.may_try());
    outage.failed("mysql_real_connect: Lost connection");
    EXPECT_EQ(log.lines(), (lines{"mysql_real_connect: Can't connect",
                                  "mysql: no database for 60 s, 2 requests refused in the last 60 s; "
                                  "last attempt: mysql_real_connect: Lost connection"}));
}

TEST_F(DatabaseOutage, AnOutageAfterTheDatabaseCameBackStartsAfresh)
{
    database_outage outage("pgsql");
    EXPECT_EQ(busy_without_database(outage, 5s), 5);
    pass(database_outage::longest_pause);
    ASSERT_TRUE(outage.may_try());
    outage.answered();
    log.clear();
    pass(1s);
    // A new outage: its first failure is logged, and its first pause is the short one.
    ASSERT_TRUE(outage.may_try());
    outage.failed("PQsendQueryParams(kestrad_find_user): no answer within 10 s, cancelled");
    EXPECT_EQ(log.lines(), lines{"PQsendQueryParams(kestrad_find_user): no answer within 10 s, cancelled"});
    pass(database_outage::first_pause);
    EXPECT_TRUE(outage.may_try());
    outage.answered();
    EXPECT_EQ(log.lines().back(), "pgsql: database answering again after 0 s, 1 requests refused in all");
}

} // namespace
