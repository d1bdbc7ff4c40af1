// The add: under the rewrite's lock, a user that the lookup would find is never added
// a second time.

#include "textuser/textuser.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The record every add in this file tries to write. bob_line is the exact line it becomes: the
// fields joined by ':' and ended by a newline.
const text_user new_bob{"bob", "staff", "/home/bob", "$1$salt$new"};
const std::string bob_line = "bob:staff:/home/bob:$1$salt$new\n";

// Used to check that an add leaves only users and users.lock in the directory, with no working
// file behind.
std::set<std::string> names_in(const std::string& directory)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// Result 1 means the name was found and the file is left byte for byte. Result 0 means bob_line
// was written. No case may log anything.
TEST(TextUserAdd, AddsOnlyWhatTheLookupDoesNotFind)
{
    struct Case {
        const char* what;
        std::string before;
        int result;
        std::string after;
        std::vector<std::string> log;
    };
    // Only bob's old line is complete here, so it is found despite its other fields.
    const std::string present = "alice:a:/a:ha\nbob:old:/o:ho\ncarol:c:/c:hc\n";
    const std::vector<Case> cases = {
        {"absent", "alice:a:/a:ha\n", 0, "alice:a:/a:ha\n" + bob_line, {}},
        {"present", present, 1, present, {}},
        {"present with blanks around the name", "alice:a:/a:ha\n \tbob :old:/o:ho\n", 1,
         "alice:a:/a:ha\n \tbob :old:/o:ho\n", {}},
        {"present with empty fields", "bob:::\n", 1, "bob:::\n", {}},
        {"present after an incomplete line", "bob:staff\nalice:a:/a:ha\nbob:old:/o:ho\n", 1,
         "bob:staff\nalice:a:/a:ha\nbob:old:/o:ho\n", {}},
        // Lines the lookup passes over: the add goes on as a put would.
        {"only an incomplete line", "bob:staff:/home\nalice:a:/a:ha\n", 0, bob_line + "alice:a:/a:ha\n", {}},
        {"another case", "Bob:old:/o:ho\n", 0, "Bob:old:/o:ho\n" + bob_line, {}},
        {"a longer name", "bobby:old:/o:ho\n", 0, "bobby:old:/o:ho\n" + bob_line, {}},
        {"a comment", "#bob:old:/o:ho\n", 0, "#bob:old:/o:ho\n" + bob_line, {}},
        {"a NUL byte in the name field", std::string("bob\0:old:/o:ho\n", 15), 0,
         std::string("bob\0:old:/o:ho\n", 15) + bob_line, {}},
        {"an empty file", "", 0, bob_line, {}},
    };
    // One directory serves every case. write truncates users each time, and users.lock stays from
    // the first add.
    temp_dir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("users", c.before);
        log_capture log;
        EXPECT_EQ(kestrad_textuser_add(path.c_str(), &new_bob), c.result);
        EXPECT_EQ(read_file(path), c.after);
        EXPECT_EQ(log.lines(), c.log);
        // Checks after every case that the rewrite's working files are gone.
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"users", "users.lock"}));
    }
}

TEST(TextUserAdd, CreatesAMissingFileAndRefusesNoRecord)
{
    temp_dir dir;
    const std::string path = dir.file("users");
    log_capture log;
    // A null path, a null record and a record without a name each give -1, and none of them
    // creates a file, as the empty directory then shows.
    EXPECT_EQ(kestrad_textuser_add(nullptr, &new_bob), -1);
    EXPECT_EQ(kestrad_textuser_add(path.c_str(), nullptr), -1);
    const text_user nameless{std::nullopt, "staff", "/home/bob", "h"};
    EXPECT_EQ(kestrad_textuser_add(path.c_str(), &nameless), -1);
    EXPECT_TRUE(names_in(dir.path()).empty());

    // A missing file is created holding only the new line. A second identical add finds it and
    // returns 1.
    EXPECT_EQ(kestrad_textuser_add(path.c_str(), &new_bob), 0);
    EXPECT_EQ(read_file(path), bob_line);
    EXPECT_EQ(kestrad_textuser_add(path.c_str(), &new_bob), 1);
    EXPECT_EQ(read_file(path), bob_line);
    EXPECT_TRUE(log.lines().empty());
}

// The race of two administrators: the other one adds bob while this add waits for the
// lock. The add must see his line, not replace it.
TEST(TextUserAdd, SeesAUserAddedWhileItWaitedForTheLock)
{
    temp_dir dir;
    const std::string path = dir.write("users", "alice:a:/a:ha\n");
    // This descriptor holds the exclusive flock on users.lock, so the add in the thread cannot
    // pass its lock until it is closed.
    const int holder = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    std::atomic<bool> done{false};
    int result = -2;
    std::thread adder([&] {
        result = kestrad_textuser_add(path.c_str(), &new_bob);
        done = true;
    });
    // After 300 ms the add must still be blocked, which shows it waits for the lock before reading
    // the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done);
    const std::string theirs = "alice:a:/a:ha\nbob:theirs:/home/theirs:$1$their$hash\n";
    // The other administrator's version, written while the lock is still held.
    dir.write("users", theirs);
    ::close(holder);
    adder.join();
    // 1 shows that the add read bob's line after the lock was released, and the file is left
    // exactly as the other administrator wrote it.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(read_file(path), theirs);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"users", "users.lock"}));
}

} // namespace
