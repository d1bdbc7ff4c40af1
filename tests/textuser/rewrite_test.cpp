#include "textuser/textuser.h"

#include "base/clock.h"
#include "support/installed_seam.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const text_user new_bob{"bob", "staff", "/home/bob", "$1$salt$new"};
const std::string bob_line = "bob:staff:/home/bob:$1$salt$new\n";

struct Case {
    const char* what;
    std::string before;
    std::optional<text_user> record; // none: delete
    std::string after;
    std::vector<std::string> log;
};

std::set<std::string> names_in(const std::string& directory)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

mode_t mode_of(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

std::string working_name(const std::string& path)
{
    return path + "." + std::to_string(::getpid());
}

TEST(TextUserRewrite, ChangesOnlyTheLinesOfTheUser)
{
    const std::string redundant = "Skip redundant user bob";
    const std::string long_line = std::string(3000, 'x') + ":y\n";
    const std::vector<Case> cases = {
        {"edit keeps the place", "alice:a:/a:ha\nbob:old:/old:ho\ncarol:c:/c:hc\n", new_bob,
         "alice:a:/a:ha\n" + bob_line + "carol:c:/c:hc\n", {}},
        {"add appends", "alice:a:/a:ha\n", new_bob, "alice:a:/a:ha\n" + bob_line, {}},
        {"add after a last line without newline", "alice:a:/a:ha", new_bob, "alice:a:/a:ha\n" + bob_line, {}},
        {"add to an empty file", "", new_bob, bob_line, {}},
        {"delete from an empty file", "", std::nullopt, "", {}},
        {"delete removes every line of the user", "bob:1:/1:h1\nalice:a:/a:ha\nbob:2:/2:h2\n", std::nullopt,
         "alice:a:/a:ha\n", {redundant}},
        {"edit replaces the first and drops the others", "bob:1:/1:h1\nalice:a:/a:ha\nbob:2:/2:h2\nbob:3\n", new_bob,
         bob_line + "alice:a:/a:ha\n", {redundant, redundant}},
        {"a longer name is another user", "bobby:b:/b:hb\n", new_bob, "bobby:b:/b:hb\n" + bob_line, {}},
        {"delete leaves a longer name", "bobby:b:/b:hb\n", std::nullopt, "bobby:b:/b:hb\n", {}},
        {"names compare with case", "Bob:b:/b:hb\n", std::nullopt, "Bob:b:/b:hb\n", {}},
        {"other lines byte for byte",
         "# users\n\n  \t\nno colon here\r\nalice:a:/a:ha  \r\n" + long_line + "bob:old:/o:h\n#bob:x:/x:x\nzed:z:/z:hz",
         new_bob,
         "# users\n\n  \t\nno colon here\r\nalice:a:/a:ha  \r\n" + long_line + bob_line + "#bob:x:/x:x\nzed:z:/z:hz",
         {}},
        // A line that the lookup finds for bob is his line here too.
        {"edit of a line with blanks around the name", "alice:a:/a:ha\n bob :old:/o:h\ncarol:c:/c:hc\n", new_bob,
         "alice:a:/a:ha\n" + bob_line + "carol:c:/c:hc\n", {}},
        {"delete of a line with blanks around the name", "\tbob\t:old:/o:h\r\ncarol:c:/c:hc\n", std::nullopt,
         "carol:c:/c:hc\n", {}},
        {"an incomplete line of the user is his", "bob:staff\n", new_bob, bob_line, {}},
        {"edit of a last line without newline", "alice:a:/a:ha\nbob:old:/o:h", new_bob, "alice:a:/a:ha\n" + bob_line,
         {}},
        {"delete of a last line without newline", "alice:a:/a:ha\nbob:old:/o:h", std::nullopt, "alice:a:/a:ha\n",
         {}},
        {"a NUL byte inside another line is copied", std::string("al\0ce:a\nbob:o:/o:h\n", 19), std::nullopt,
         std::string("al\0ce:a\n", 8), {}},
        {"a NUL byte before the name field ends it", std::string("bob\0:x\n \0bob:x\nbob:1:/1:h\n", 26),
         std::nullopt, std::string("bob\0:x\n \0bob:x\n", 15), {}},
    };
    temp_dir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("users", c.before);
        ::chmod(path.c_str(), 0644);
        log_capture log;
        const text_user* record = c.record ? &*c.record : nullptr;
        EXPECT_EQ(kestrad_textuser_put(path.c_str(), "bob", record), 0);
        EXPECT_EQ(read_file(path), c.after);
        EXPECT_EQ(log.lines(), c.log);
        EXPECT_EQ(mode_of(path), 0600u);
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"users", "users.lock"}));
    }
}

// Many buffers' worth of lines of every length, the user's lines among them: every
// other byte comes through, whatever the buffer boundaries.
TEST(TextUserRewrite, CopiesALargeFileExactly)
{
    std::string before, after_edit, after_delete;
    unsigned seed = 777;
    int bob_lines = 0;
    for (int i = 0; i < 4000; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Built by appending only: a prepend to a long temporary trips a false warning of
        // some compilers at high optimisation.
        std::string line = i % 997 == 500 ? "bob:" : "u";
        line += std::to_string(i);
        if (i % 997 == 500) {
            line += ":/home/bob:h\n";
        } else {
            line += ":g:/h:";
            line.append((seed >> 8) % 5000, 'p');
            line += '\n';
        }
        before += line;
        if (line.rfind("bob:", 0) == 0) {
            if (bob_lines++ == 0)
                after_edit += bob_line;
        } else {
            after_edit += line;
            after_delete += line;
        }
    }
    ASSERT_GT(before.size(), 4u << 20);
    ASSERT_EQ(bob_lines, 4);
    temp_dir dir;
    const std::string path = dir.write("users", before);
    log_capture log;
    EXPECT_EQ(kestrad_textuser_put(path.c_str(), "bob", &new_bob), 0);
    EXPECT_TRUE(read_file(path) == after_edit);
    dir.write("users", before);
    EXPECT_EQ(kestrad_textuser_put(path.c_str(), "bob", nullptr), 0);
    EXPECT_TRUE(read_file(path) == after_delete);
    EXPECT_EQ(log.lines(), std::vector<std::string>(6, "Skip redundant user bob"));
}

TEST(TextUserRewrite, AMissingFileIsCreatedOnlyForARecord)
{
    temp_dir dir;
    const std::string path = dir.file("users");
    log_capture log;
    EXPECT_EQ(kestrad_textuser_put(path.c_str(), "bob", nullptr), -1);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"users.lock"});

    EXPECT_EQ(kestrad_textuser_put(path.c_str(), "bob", &new_bob), 0);
    EXPECT_EQ(read_file(path), bob_line);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_TRUE(log.lines().empty());
}

TEST(TextUserRewrite, RefusesWhatCannotBeOneRecordLineAndSaysWhy)
{
    temp_dir dir;
    const std::string before = "alice:a:/a:ha\nbob:old:/o:h\n";
    const std::string path = dir.write("users", before);
    const std::string splits = "textuser.c (240) " + path + ": Record field holds ':', a newline or a NUL";
    struct Bad {
        const char* what;
        const char* name;
        text_user record;
        std::vector<std::string> log;
    };
    const std::vector<Bad> cases = {
        {"no name", nullptr, new_bob, {}},
        {"record without a hash", "bob", text_user{"bob", "staff", "/home/bob", std::nullopt},
         {"textuser.c (240) " + path + ": Record without a name, group, home or hash"}},
        {"newline in the name", "bob", text_user{"bob\nroot", "staff", "/home/bob", "h"}, {splits}},
        {"colon in the group", "bob", text_user{"bob", "st:aff", "/home/bob", "h"}, {splits}},
        {"colon in the home", "bob", text_user{"bob", "staff", "/home:/bob", "h"}, {splits}},
        {"newline in the hash", "bob", text_user{"bob", "staff", "/home/bob", "h\nroot::/:"}, {splits}},
        // A lookup would stop at the NUL and find another group, or another user.
        {"NUL in the group", "bob", text_user{"bob", std::string("st\0ff", 5), "/home/bob", "h"}, {splits}},
        {"NUL in the hash", "bob", text_user{"bob", "staff", "/home/bob", std::string_view("h\0x", 3)}, {splits}},
        // 2048 characters with the colons: one more than a lookup reads of a line.
        {"line longer than a lookup reads", "bob",
         text_user{"bob", std::string(2000, 'g'), "/home/bob", std::string(33, 'h')},
         {"textuser.c (240) " + path + ": Record too long for one line (2048 characters, at most 2047)"}},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.what);
        log_capture log;
        EXPECT_EQ(kestrad_textuser_put(path.c_str(), c.name, &c.record), -1);
        EXPECT_EQ(log.lines(), c.log);
        EXPECT_EQ(read_file(path), before);
    }
    EXPECT_EQ(kestrad_textuser_put(nullptr, "bob", &new_bob), -1);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"users"});

    // The longest record that still fits is written and found again whole.
    const text_user longest{"bob", std::string(2000, 'g'), "/home/bob", std::string(32, 'h')};
    ASSERT_EQ(kestrad_textuser_put(path.c_str(), "bob", &longest), 0);
    text_user found;
    ASSERT_EQ(kestrad_textuser_get(path.c_str(), "bob", &found), 0);
    EXPECT_EQ(found.hash, longest.hash);
    EXPECT_EQ(found.group, longest.group);
    kestrad_textuser_free(&found);
}

// Working files exist only while their run holds the lock, so a rewrite that holds it
// removes every other one: a killed run's copy of the file (and of every hash in it),
// or a link planted at the name this run is about to create. Links are removed, never
// followed; names that are not a working file name stay.
TEST(TextUserRewrite, RemovesLeftoverWorkingFilesWithoutFollowingThem)
{
    temp_dir dir;
    const std::string before = "alice:a:/a:ha\n";
    const std::string victim = dir.write("victim", "precious\n");
    // A dated or numbered copy is an administrator's, not a working file: no process id
    // is that large or starts with a zero.
    const std::set<std::string> kept = {"users.lock", "users.bak", "users.", "users.12a", "users.1.2",
                                        "users.-1", "other.123", "xusers.123", "victim",
                                        "users.20240101", "users.0123", "users.0"};
    struct Plant {
        const char* what;
        bool link;
        bool own_name;
    };
    for (const Plant plant : {Plant{"stale file of this run's name", false, true},
                              Plant{"symbolic link at this run's name", true, true},
                              Plant{"stale file of another run", false, false},
                              Plant{"symbolic link of another run", true, false}}) {
        SCOPED_TRACE(plant.what);
        const std::string path = dir.write("users", before);
        for (const std::string& name : kept) {
            if (name != "victim")
                dir.write(name, "keep\n");
        }
        const std::string leftover = plant.own_name ? working_name(path) : path + ".1";
        if (plant.link)
            ASSERT_EQ(::symlink(victim.c_str(), leftover.c_str()), 0);
        else
            dir.write(std::filesystem::path(leftover).filename().string(), "bob:stale:/s:hs\n");
        dir.write("users.99999", "deleted:user:/d:hd\n");
        log_capture log;
        EXPECT_EQ(kestrad_textuser_put(path.c_str(), "bob", &new_bob), 0);
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(read_file(path), before + bob_line);
        EXPECT_EQ(read_file(victim), "precious\n");
        std::set<std::string> expected = kept;
        expected.insert("users");
        EXPECT_EQ(names_in(dir.path()), expected);
    }
}

TEST(TextUserRewrite, ALinkedLockFileIsNotFollowed)
{
    temp_dir dir;
    const std::string path = dir.write("users", "alice:a:/a:ha\n");
    ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), (path + ".lock").c_str()), 0);
    log_capture log;
    EXPECT_EQ(kestrad_textuser_put(path.c_str(), "bob", &new_bob), -1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"textuser.c (194) Failed to open " + path +
                                                    ".lock.(Too many levels of symbolic links)"});
    EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere")));
    EXPECT_EQ(read_file(path), "alice:a:/a:ha\n");
}

TEST(TextUserRewrite, AReadErrorKeepsTheOldFile)
{
    temp_dir dir;
    // A directory opens for reading but cannot be read.
    const std::string path = dir.file("users");
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    log_capture log;
    EXPECT_EQ(kestrad_textuser_put(path.c_str(), "bob", &new_bob), -1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"textuser.c (240) " + path + ": Is a directory"});
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"users", "users.lock"}));
}

// A rewrite waits while another one holds the lock, so neither loses the other's change.
TEST(TextUserRewrite, WaitsForTheLock)
{
    temp_dir dir;
    const std::string path = dir.write("users", "alice:a:/a:ha\n");
    const int holder = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    std::atomic<bool> done{false};
    int result = 1;
    std::thread writer([&] {
        result = kestrad_textuser_put(path.c_str(), "bob", &new_bob);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done);
    EXPECT_EQ(read_file(path), "alice:a:/a:ha\n");
    // The holder changes the file meanwhile; the waiting rewrite must build on it.
    dir.write("users", "alice:a:/a:ha\ncarol:c:/c:hc\n");
    ::close(holder);
    writer.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read_file(path), "alice:a:/a:ha\ncarol:c:/c:hc\n" + bob_line);
}

// A clock whose sleeps pass at once and are only added up.
class counting_clock final : public clock_source {
public:
    time_t now() const override { return 0; }
    int time_of_day(timeval* now) const override
    {
        *now = {};
        return 0;
    }
    int sleep(timeval* timeout) const override
    {
        slept_microseconds += static_cast<long long>(timeout->tv_sec) * 1000000 + timeout->tv_usec;
        return 0;
    }
    std::chrono::steady_clock::time_point monotonic() const override
    {
        return std::chrono::steady_clock::time_point(std::chrono::microseconds(slept_microseconds));
    }
    mutable long long slept_microseconds = 0;
};

// Anyone who can open the lock file can hold it; a rewrite gives up after ten seconds
// and says which lock was held, instead of waiting without a word for ever.
TEST(TextUserRewrite, GivesUpOnALockHeldForTenSeconds)
{
    temp_dir dir;
    const std::string before = "alice:a:/a:ha\nbob:old:/o:h\n";
    const std::string path = dir.write("users", before);
    const std::string lock_path = path + ".lock";
    const int holder = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    // The fake clock makes the wait pass at once. A rewrite that waits for the holder
    // instead must fail this test, not hang it: after a few real seconds the holder goes.
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 50 && !finished; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::flock(holder, LOCK_UN);
    });
    struct Case {
        const char* what;
        int (*change)(const char* path);
    };
    const std::vector<Case> cases = {
        {"edit", [](const char* p) { return kestrad_textuser_put(p, "bob", &new_bob); }},
        {"delete", [](const char* p) { return kestrad_textuser_put(p, "bob", nullptr); }},
        {"add", [](const char* p) { return kestrad_textuser_add(p, &new_bob); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const counting_clock clock;
        const installed_seam<clock_source> fake(clock);
        log_capture log;
        EXPECT_EQ(c.change(path.c_str()), -1);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"textuser.c (194) Failed to lock " + lock_path +
                                                        ".(Held by another process for 10 seconds)"});
        EXPECT_GE(clock.slept_microseconds, 10000000);
        EXPECT_LE(clock.slept_microseconds, 10200000);
        EXPECT_EQ(read_file(path), before);
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"users", "users.lock"}));
    }
    finished = true;
    watchdog.join();
    ::close(holder);
}

} // namespace
