// The "text" method answering repeated queries without reading the file again. Whether
// it read the file is seen from the outside: this test binary puts its own open in front
// of the C library's and counts the opens of the user file. It links the failing
// allocator too.

#include "auth/text_backend.h"
#include "auth/hashes.h"
#include "support/still_clock.h"
#include "base/file_identity.h"
#include "support/failing_new.h"
#include "support/installed_seam.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace opens {

const char* watched = nullptr;
int count = 0;

} // namespace opens

extern "C" int open(const char* path, int flags, ...)
{
    static const auto real = reinterpret_cast<int (*)(const char*, int, ...)>(::dlsym(RTLD_NEXT, "open"));
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0
#ifdef O_TMPFILE
        || (flags & O_TMPFILE) == O_TMPFILE
#endif
    ) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (opens::watched != nullptr && std::strcmp(path, opens::watched) == 0)
        ++opens::count;
    return real(path, flags, mode);
}

namespace {

// A clock standing still at a time the test sets.
std::string invalid(int source_line, int line_number)
{
    return "textuser.c (" + std::to_string(source_line) + ") Skip invalid line " + std::to_string(line_number);
}

std::vector<std::string> times(int count, const std::vector<std::string>& lines)
{
    std::vector<std::string> repeated;
    for (int i = 0; i < count; ++i)
        repeated.insert(repeated.end(), lines.begin(), lines.end());
    return repeated;
}

class TextMemo : public testing::Test {
protected:
    void SetUp() override
    {
        write_users("/home/bob");
        // Long after the file was written: the memo only keeps what was read from a file
        // that had settled, and a test that wants it otherwise sets the clock itself.
        clock.at.tv_sec = ::time(nullptr) + 3600;
        ASSERT_EQ(text_backend_init(path.c_str()), 0);
        opens::watched = path.c_str();
        opens::count = 0;
    }
    void TearDown() override
    {
        opens::watched = nullptr;
        failing_new::disarm();
        text_backend_end();
    }

    // A lookup of bob logs line 3 (no ':') and line 4 (bob without a hash) before it finds
    // line 5; a lookup of somebody not in the file logs line 3 only.
    void write_users(const std::string& bob_home, const std::string& name = "users") const
    {
        dir.write(name, "# virtual users\n"
                        "alice:staff:/home/alice:" + alice_hash + "\n"
                        "junk\n"
                        "bob:guests:" + bob_home + "\n"
                        "bob:guests:" + bob_home + ":" + bob_hash + "\n");
    }

    // Returns once a change of any file here gets a later change time than the user file
    // has, so that a change the test makes cannot fall into the same tick of the file
    // system's clock as the writing of the file.
    void wait_for_the_next_tick() const
    {
        const std::optional<file_identity> users = identity_of_path(path.c_str());
        ASSERT_TRUE(users);
        const std::string probe = dir.file("probe");
        for (;;) {
            dir.write("probe", "x");
            const std::optional<file_identity> probed = identity_of_path(probe.c_str());
            ASSERT_TRUE(probed);
            if (probed->changed.tv_sec != users->changed.tv_sec || probed->changed.tv_nsec != users->changed.tv_nsec)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    temp_dir dir;
    const std::string path = dir.file("users");
    const std::string alice_hash = make_hash("secret", "$1$");
    const std::string bob_hash = make_hash("hunter2", "$1$");
    const std::vector<std::string> bob_log = {invalid(83, 3), invalid(117, 4)};
    const std::vector<std::string> absent_log = {invalid(83, 3)};
    still_clock clock;
    installed_seam<clock_source> clock_in_place{clock};
    log_capture log;
};

// Everything a login asks about a user who is not the checked one.
struct Answers {
    std::optional<std::string> home;
    int in_guests;
    int in_staff;
    std::vector<std::string> log;
    bool operator==(const Answers&) const = default;
};

void PrintTo(const Answers& answers, std::ostream* out)
{
    *out << "home " << (answers.home ? *answers.home : "(none)") << ", in guests " << answers.in_guests
         << ", in staff " << answers.in_staff << ", log:";
    for (const std::string& line : answers.log)
        *out << "\n  " << line;
}

Answers ask_about(const char* user, log_capture& log)
{
    log.clear();
    Answers answers;
    answers.home = text_backend_get_home(user);
    answers.in_guests = text_backend_is_group_member(user, "guests");
    answers.in_staff = text_backend_is_group_member(user, "staff");
    answers.log = log.lines();
    return answers;
}

TEST_F(TextMemo, RepeatedQueriesOfAnUnchangedFileReadItOnceAndLogTheSame)
{
    struct Case {
        const char* user;
        Answers expected; // every query logs what one reading of the file logs
    };
    const Case cases[] = {
        {"bob", {"/home/bob", 1, 0, times(3, bob_log)}},
        {"carol", {std::nullopt, 0, 0, times(3, absent_log)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        opens::count = 0;
        EXPECT_EQ(ask_about(c.user, log), c.expected);
        EXPECT_EQ(ask_about(c.user, log), c.expected);
        EXPECT_EQ(opens::count, 1);
    }
}

TEST_F(TextMemo, AChangedFileIsReadAgain)
{
    struct Case {
        const char* what;
        std::function<void()> change;
        std::optional<std::string> home;
        int opens; // after the change and two more queries
    };
    const auto put_back_times = [](const std::string& file, const file_identity& before) {
        const timespec times[2] = {before.modified, before.modified};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    std::optional<file_identity> before;
    const Case cases[] = {
        // Only the change time tells this one.
        {"rewritten in place at the same size, with its times put back",
         [&] {
             write_users("/home/bib");
             put_back_times(path, *before);
         },
         "/home/bib", 2},
        {"replaced by a file of the same size with the same times",
         [&] {
             write_users("/home/bib", "users.new");
             put_back_times(dir.file("users.new"), *before);
             ASSERT_EQ(std::rename(dir.file("users.new").c_str(), path.c_str()), 0);
         },
         "/home/bib", 2},
        {"a line added", [&] { dir.write("users", read_file(path) + "carol:staff:/home/carol:h\n"); }, "/home/bob",
         2},
        {"its times moved, the text the same", [&] { ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0); },
         "/home/bob", 2},
        // Nothing to read: every query tries again.
        {"removed", [&] { ASSERT_EQ(std::remove(path.c_str()), 0); }, std::nullopt, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_users("/home/bob");
        opens::count = 0;
        ASSERT_EQ(text_backend_get_home("bob"), "/home/bob");
        ASSERT_EQ(text_backend_get_home("bob"), "/home/bob");
        ASSERT_EQ(opens::count, 1);
        before = identity_of_path(path.c_str());
        ASSERT_TRUE(before);
        wait_for_the_next_tick();
        c.change();
        struct stat after;
        if (::stat(path.c_str(), &after) == 0) {
            ASSERT_FALSE(after.st_ctim.tv_sec == before->changed.tv_sec &&
                         after.st_ctim.tv_nsec == before->changed.tv_nsec)
                << "the change fell into the tick of the file's last change";
        }
        log.clear();
        EXPECT_EQ(text_backend_get_home("bob"), c.home);
        EXPECT_EQ(text_backend_get_home("bob"), c.home);
        EXPECT_EQ(opens::count, c.opens);
        if (!c.home) {
            EXPECT_EQ(log.lines(),
                      times(2, {"textuser.c (69) Failed to open " + path + ". (No such file or directory)"}));
        }
    }
}

TEST_F(TextMemo, OnlyTheLastUserIsRemembered)
{
    EXPECT_EQ(text_backend_get_home("bob"), "/home/bob");
    EXPECT_EQ(text_backend_get_home("alice"), "/home/alice");
    EXPECT_EQ(text_backend_is_group_member("bob", "guests"), 1);
    EXPECT_EQ(text_backend_is_group_member("bob", "guests"), 1);
    EXPECT_EQ(opens::count, 3);
}

// The lines a repeated query logs come from the memo, so a lookup whose lines were not
// all kept, or that ended in a failure, must be done again.
TEST_F(TextMemo, ALookupThatCannotBeRepeatedIsNotKept)
{
    std::string many_invalid_lines;
    for (int i = 0; i < 1001; ++i)
        many_invalid_lines += "junk\n";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::vector<std::string> log; // of one query
    };
    const Case cases[] = {
        {"more invalid lines than are kept", [&] { dir.write("users", many_invalid_lines); },
         [] {
             std::vector<std::string> lines;
             for (int i = 1; i <= 1001; ++i)
                 lines.push_back(invalid(83, i));
             return lines;
         }()},
        {"a file that opens but cannot be read",
         [&] {
             ASSERT_EQ(std::remove(path.c_str()), 0);
             ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
         },
         {"textuser.c (141) Failed to read " + path + ". (Is a directory)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        opens::count = 0;
        EXPECT_EQ(ask_about("bob", log), (Answers{std::nullopt, 0, 0, times(3, c.log)}));
        EXPECT_EQ(opens::count, 3);
    }
}

// A change in the same tick of the file system's clock as the change that was read leaves
// the file's times as they were, so a lookup is only kept once the file's last change lies
// a full second before it began.
TEST_F(TextMemo, ALookupIsKeptOnlyWhenTheFileHadSettledBeforeItBegan)
{
    const std::optional<file_identity> file = identity_of_path(path.c_str());
    ASSERT_TRUE(file);
    // The first microsecond at least a second after the last change.
    const long long settled_at = (static_cast<long long>(file->changed.tv_sec + 1) * 1000000000LL +
                                  file->changed.tv_nsec + 999) / 1000;
    struct Case {
        const char* what;
        long long lookup_begins; // microseconds since the epoch
        int opens;
    };
    const Case cases[] = {
        {"a microsecond too early", settled_at - 1, 2},
        {"just settled", settled_at, 1},
        {"long after", settled_at + 5000000, 1},
        {"a clock behind the file", settled_at - 60000000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(text_backend_get_home("alice"), "/home/alice");
        clock.at.tv_sec = static_cast<time_t>(c.lookup_begins / 1000000);
        clock.at.tv_usec = static_cast<suseconds_t>(c.lookup_begins % 1000000);
        opens::count = 0;
        EXPECT_EQ(text_backend_get_home("bob"), "/home/bob");
        EXPECT_EQ(text_backend_is_group_member("bob", "guests"), 1);
        EXPECT_EQ(opens::count, c.opens);
    }
}

// The memo has no hash, so a password check always reads the file; what the check found
// answers the other queries like any lookup.
TEST_F(TextMemo, ACheckReadsTheFileEveryTimeAndItsLookupIsRemembered)
{
    EXPECT_EQ(text_backend_get_home("bob"), "/home/bob");
    EXPECT_EQ(text_backend_check("bob", "hunter2"), 0);
    EXPECT_EQ(text_backend_check("bob", "wrong"), -1);
    EXPECT_EQ(opens::count, 3);

    log.clear();
    EXPECT_EQ(text_backend_check("carol", "secret"), -1);
    EXPECT_EQ(text_backend_is_group_member("carol", "staff"), 0);
    EXPECT_EQ(text_backend_get_home("carol"), std::nullopt);
    EXPECT_EQ(opens::count, 4);
    EXPECT_EQ(log.lines(), times(3, absent_log));
}

// Wherever memory runs out, the query fails or answers right, and the next one answers
// right: a memo left half-filled would answer wrong.
TEST_F(TextMemo, RunningOutOfMemoryLeavesNoWrongAnswerBehind)
{
    // Too long to be kept inside a string object: every copy of it allocates.
    const std::string home = "/home/bob/a/home/longer/than/the/small/strings";
    write_users(home);
    for (std::size_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        ASSERT_EQ(text_backend_get_home("carol"), std::nullopt);
        failing_new::fail_nth(n);
        const std::optional<std::string> answer = text_backend_get_home("bob");
        const int in_guests = text_backend_is_group_member("bob", "guests");
        const bool failed = failing_new::fired();
        failing_new::disarm();
        if (failed) {
            EXPECT_TRUE(answer == std::nullopt || answer == home);
        } else {
            EXPECT_EQ(answer, home);
            EXPECT_EQ(in_guests, 1);
        }
        EXPECT_EQ(ask_about("bob", log), (Answers{home, 1, 0, times(3, bob_log)}));
        if (!failed)
            break;
    }
}

} // namespace
