// The signals caught while a password prompt is up: noted and waking the reader's wait,
// and once the prompt is over, every previous disposition back and the caught signal
// handed to it.

#include "tool/prompt_signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <vector>

namespace {

const std::vector<int> handled = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU};

volatile sig_atomic_t delivered[NSIG];

extern "C" void count_delivery(int number)
{
    delivered[number] = delivered[number] + 1;
}

bool blocked(int number)
{
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, number) == 1;
}

bool readable(int fd)
{
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, 0) == 1;
}

// Each signal has a disposition of the test's own, with flags and a mask that the prompt's
// catcher does not have; SIGHUP is ignored, as under nohup.
class PromptSignals : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (volatile sig_atomic_t& count : delivered)
            count = 0;
        for (const int number : handled) {
            struct sigaction own {};
            own.sa_handler = number == SIGHUP ? SIG_IGN : count_delivery;
            own.sa_flags = SA_RESTART;
            sigemptyset(&own.sa_mask);
            sigaddset(&own.sa_mask, SIGUSR1);
            ASSERT_EQ(sigaction(number, &own, &saved_[number]), 0);
        }
    }
    void TearDown() override
    {
        for (const int number : handled)
            sigaction(number, &saved_[number], nullptr);
    }

    static void expect_own_disposition(int number)
    {
        SCOPED_TRACE(number);
        struct sigaction now {};
        ASSERT_EQ(sigaction(number, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, number == SIGHUP ? SIG_IGN : count_delivery);
        EXPECT_TRUE(now.sa_flags & SA_RESTART);
        EXPECT_EQ(sigismember(&now.sa_mask, SIGUSR1), 1);
    }

private:
    struct sigaction saved_[NSIG] {};
};

TEST_F(PromptSignals, NotesASignalAndHandsItToThePreviousDispositionAtTheEnd)
{
    for (const int number : {SIGINT, SIGTERM, SIGQUIT, SIGALRM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) {
        SCOPED_TRACE(number);
        {
            prompt_signals signals;
            EXPECT_EQ(prompt_signals::caught(), 0);
            EXPECT_FALSE(readable(signals.wake_fd()));
            ASSERT_EQ(::raise(number), 0);
            // Caught, not acted on: the reader decides when.
            EXPECT_EQ(prompt_signals::caught(), number);
            EXPECT_EQ(delivered[number], 0);
            EXPECT_TRUE(readable(signals.wake_fd()));
            signals.hold();
            EXPECT_TRUE(blocked(number));
        }
        EXPECT_EQ(delivered[number], 1);
        EXPECT_FALSE(blocked(number));
        EXPECT_EQ(prompt_signals::caught(), 0);
        for (const int other : handled)
            expect_own_disposition(other);
    }
}

TEST_F(PromptSignals, LeavesIgnoredSignalsIgnoredAndPrefersOneThatEnds)
{
    {
        prompt_signals signals;
        ASSERT_EQ(::raise(SIGHUP), 0);
        EXPECT_EQ(prompt_signals::caught(), 0);
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_EQ(::raise(SIGTSTP), 0);
        EXPECT_EQ(prompt_signals::caught(), SIGTERM);
    }
    EXPECT_EQ(delivered[SIGTERM], 1);
    EXPECT_EQ(delivered[SIGTSTP], 0);
    // With nothing caught, nothing is raised at the end.
    {
        const prompt_signals signals;
    }
    EXPECT_EQ(delivered[SIGTERM], 1);
    for (const int number : handled)
        expect_own_disposition(number);
}

} // namespace
