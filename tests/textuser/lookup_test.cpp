/*
 * Tests kestrad_textuser_get, which finds the first line of a name:group:home:hash file whose
 * trimmed name matches exactly and fills a text_user from it. Each case writes a file into a
 * temp_dir, presets the record with stale values, and captures the log, so one run checks the
 * return value, every field and the exact skip messages together. The traced variant
 * textuser_get_traced must also record what it logged and the identity of the file it read, and
 * mark the answer repeatable only when a second reading would give the same result.
 * kestrad_textuser_free must clear a record and accept being called again.
 */
#include "textuser/textuser.h"

#include "textuser/lookup_trace.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <optional>
#include <string>
#include <vector>

namespace {

// Expected field values of a successful lookup; the hash holds everything after the third colon.
struct Fields {
    std::string name, group, home, hash;
};

// One table row; log lists the expected skip messages in file order, and is empty when nothing is
// skipped.
struct Case {
    const char* what;
    std::string content;
    const char* sought;
    std::optional<Fields> found; // none: the lookup fails
    std::vector<std::string> log;
};

std::string invalid(int source_line, int line_number)
{
    return "textuser.c (" + std::to_string(source_line) + ") Skip invalid line " + std::to_string(line_number);
}

// A failed lookup must unset every field, including the ones preset to "stale", rather than leave
// earlier values behind.
void expect_empty(const text_user& user)
{
    EXPECT_FALSE(user.name);
    EXPECT_FALSE(user.group);
    EXPECT_FALSE(user.home);
    EXPECT_FALSE(user.hash);
}

TEST(TextUserLookup, ReadsTheFirstCompleteLineOfTheUser)
{
    const std::string long_run(2047, 'x');
    const std::vector<Case> cases = {
        {"empty file", "", "bob", std::nullopt, {}},
        {"plain lines", "alice:a:/a:ha\nbob:staff:/home/bob:hb\ncarol:c:/c:hc\n", "bob",
         Fields{"bob", "staff", "/home/bob", "hb"}, {}},
        {"not in the file", "alice:a:/a:ha\n", "bob", std::nullopt, {}},
        {"names compare with case", "Bob:s:/b:h\n", "bob", std::nullopt, {}},
        {"a longer name is another user", "bobby:s:/b:h\n", "bob", std::nullopt, {}},
        {"indented comment and blank lines", "   # bob:x:/x:x\n\n \t \nbob:s:/b:h\n", "bob",
         Fields{"bob", "s", "/b", "h"}, {}},
        {"white space around every field", "  bob :  staff\t: /home/bob :  h1  \n", "bob",
         Fields{"bob", "staff", "/home/bob", "h1"}, {}},
        {"the hash keeps its colons", "bob:staff:/home/bob:x:y\n", "bob", Fields{"bob", "staff", "/home/bob", "x:y"},
         {}},
        {"empty fields are a complete line", "bob:::\n", "bob", Fields{"bob", "", "", ""}, {}},
        {"first of two complete lines", "bob:one:/1:h1\nbob:two:/2:h2\n", "bob", Fields{"bob", "one", "/1", "h1"},
         {}},
        {"no third colon, then a complete line", "bob:staff:/home/bob\nbob:staff:/home/bob:h\n", "bob",
         Fields{"bob", "staff", "/home/bob", "h"}, {invalid(117, 1)}},
        {"no second colon", "x:y:z:w\nbob:staff\n", "bob", std::nullopt, {invalid(101, 2)}},
        {"a line without colon, before the match", "alice\nbob:s:/b:h\nzed\n", "bob", Fields{"bob", "s", "/b", "h"},
         {invalid(83, 1)}},
        {"lines without colon, whoever is sought", "alice\nbob:s:/b:h\nzed\n", "carol", std::nullopt,
         {invalid(83, 1), invalid(83, 3)}},
        {"carriage returns are trimmed", "bob:staff:/home/bob:hash\r\n", "bob",
         Fields{"bob", "staff", "/home/bob", "hash"}, {}},
        {"last line without newline", "alice:a:/a:ha\nbob:s:/b:h", "bob", Fields{"bob", "s", "/b", "h"}, {}},
        {"a NUL byte ends the line", std::string("bob:s:/b:h\0junk\nj\n", 18), "bob",
         Fields{"bob", "s", "/b", "h"}, {}},
        {"a NUL byte before the colons", std::string("bob\0:s:/b:h\n \0bob:s:/b:h\nbob:s\0:/b:h\n", 37), "bob",
         std::nullopt, {invalid(83, 1), invalid(101, 3)}},
        // 2047 bytes fill one read: the rest of the line is read, and counted, as a line.
        {"long line in two pieces", long_run + "tail\nbob:s\n", "bob", std::nullopt,
         {invalid(83, 1), invalid(83, 2), invalid(101, 3)}},
        {"a piece can be a user line", long_run + "bob:s:/b:h\n", "bob", Fields{"bob", "s", "/b", "h"},
         {invalid(83, 1)}},
        {"a newline after 2047 bytes is a blank line", "#" + long_run.substr(1) + "\nalice\n", "bob",
         std::nullopt, {invalid(83, 3)}},
    };
    // One directory for all cases; each case writes the same "users" name again.
    temp_dir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("users", c.content);
        text_user user;
        // Stale values show that a hit replaces them and a miss clears them.
        user.name = "stale";
        user.hash = "stale";
        // A fresh capture per case, so each case compares only its own messages.
        log_capture log;
        const int result = kestrad_textuser_get(path.c_str(), c.sought, &user);
        // The log is checked before the result, so a miss is still checked for the lines it
        // skipped.
        EXPECT_EQ(log.lines(), c.log);
        if (!c.found) {
            EXPECT_EQ(result, -1);
            expect_empty(user);
            continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(user.name, c.found->name);
        EXPECT_EQ(user.group, c.found->group);
        EXPECT_EQ(user.home, c.found->home);
        EXPECT_EQ(user.hash, c.found->hash);
    }
}

// The reader refills a large buffer; pieces that straddle a refill must come out
// exactly as a 2048-byte line buffer reads them.
TEST(TextUserLookup, LineNumbersMatchALineBufferOnALargeFile)
{
    std::string content;
    unsigned seed = 12345;
    // Lengths up to 4999 with a seeded linear congruential step make a reproducible file of about
    // 7.5 MB whose lines straddle every buffer boundary.
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t length = (seed >> 8) % 5000;
        // Every third line has no colon and is logged; long user lines also leave colon-free tail
        // pieces that get logged.
        if (i % 3 == 0)
            content += std::string(length, 'w') + "\n"; // no ':' anywhere: logged
        else
            content += "user" + std::to_string(i) + ":g:/h:" + std::string(length, 'h') + "\n";
    }
    // bob comes last, so the whole file is read before the lookup succeeds.
    content += "bob:s:/b:h\n";
    temp_dir dir;
    const std::string path = dir.write("users", content);

    // What a 2048-byte line buffer sees, piece by piece.
    std::vector<std::string> expected;
    {
        FILE* file = std::fopen(path.c_str(), "r");
        ASSERT_NE(file, nullptr);
        char line[2048];
        int number = 0;
        // Reference reader: fgets with a 2048-byte buffer splits long lines into numbered pieces.
        // A piece is expected in the log when it is not blank, does not start with '#' after white
        // space, and has no colon.
        while (std::fgets(line, sizeof line, file) != nullptr) {
            ++number;
            const std::string piece(line);
            const std::size_t start = piece.find_first_not_of(" \t\n\v\f\r");
            if (start != std::string::npos && piece[start] != '#' && piece.find(':') == std::string::npos)
                expected.push_back(invalid(83, number));
        }
        std::fclose(file);
    }
    // Ensures the comparison covers many messages, not an empty list.
    ASSERT_GT(expected.size(), 1000u);

    log_capture log;
    text_user user;
    EXPECT_EQ(kestrad_textuser_get(path.c_str(), "bob", &user), 0);
    EXPECT_EQ(user.hash, "h");
    EXPECT_EQ(log.lines(), expected);
}

TEST(TextUserLookup, ReportsFilesItCannotRead)
{
    temp_dir dir;
    text_user user;
    // A preset group checks that failures clear the record here as well.
    user.group = "stale";
    {
        log_capture log;
        const std::string missing = dir.file("missing");
        EXPECT_EQ(kestrad_textuser_get(missing.c_str(), "bob", &user), -1);
        // A missing file fails at open, and the message carries the system's error text.
        EXPECT_EQ(log.lines(), std::vector<std::string>{"textuser.c (69) Failed to open " + missing +
                                                        ". (No such file or directory)"});
        expect_empty(user);
    }
    {
        // A directory opens but cannot be read.
        log_capture log;
        EXPECT_EQ(kestrad_textuser_get(dir.path().c_str(), "bob", &user), -1);
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"textuser.c (141) Failed to read " + dir.path() + ". (Is a directory)"});
        expect_empty(user);
    }
}

// What a traced lookup keeps must be exactly what it logged, and it may call its answer
// repeatable only when another reading of the same file would give it again.
TEST(TextUserLookup, TheTraceHoldsWhatTheLookupLoggedAndWhetherItCanBeRepeated)
{
    // result is the expected return; file_known says whether trace.file must hold the file's
    // identity.
    struct TraceCase {
        const char* what;
        std::string content; // none of these: the path is a directory or missing
        const char* sought;
        int result;
        bool repeatable;
        bool file_known;
    };
    // 1001 lines of "junk"; substr(5) drops one, which gives 1000, the most the trace keeps, so
    // one more makes the trace not repeatable.
    const std::string many_invalid_lines = [] {
        std::string lines;
        for (int i = 0; i < 1001; ++i)
            lines += "junk\n";
        return lines;
    }();
    const std::vector<TraceCase> cases = {
        {"found after invalid lines", "junk\nbob:s:/b\nbob:s:/b:h\n", "bob", 0, true, true},
        {"not in the file", "junk\nbob:s:/b:h\nzed\n", "carol", -1, true, true},
        {"an empty file", "", "carol", -1, true, true},
        {"as many invalid lines as are kept", many_invalid_lines.substr(5) + "bob:s:/b:h\n", "bob", 0, true, true},
        {"more invalid lines than are kept", many_invalid_lines + "bob:s:/b:h\n", "bob", 0, false, true},
        {"no name sought", "bob:s:/b:h\n", nullptr, -1, false, false},
    };
    temp_dir dir;
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("users", c.content);
        lookup_trace trace;
        // Stale trace contents prove that each traced lookup resets both the messages and the
        // flag.
        trace.messages = {"stale"};
        trace.repeatable = true;
        text_user user;
        log_capture log;
        EXPECT_EQ(textuser_get_traced(path.c_str(), c.sought, &user, &trace), c.result);
        EXPECT_EQ(trace.repeatable, c.repeatable);
        EXPECT_EQ(trace.file.has_value(), c.file_known);
        if (c.file_known) {
            // The recorded identity must match the file at the path, so a caller can tell whether
            // the file has changed since.
            EXPECT_TRUE(trace.file == identity_of_path(path.c_str()));
        }
        // A repeatable trace must hold exactly the lines logged; otherwise it holds none.
        if (c.repeatable) {
            EXPECT_EQ(trace.messages, log.lines());
        } else {
            EXPECT_TRUE(trace.messages.empty());
        }
    }

    const std::string missing = dir.file("missing");
    const std::string* unreadable[] = {&missing, &dir.path()};
    // Open and read failures log one line each but are never marked repeatable.
    for (const std::string* path : unreadable) {
        SCOPED_TRACE(*path);
        lookup_trace trace;
        text_user user;
        log_capture log;
        EXPECT_EQ(textuser_get_traced(path->c_str(), "bob", &user, &trace), -1);
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_FALSE(trace.repeatable);
        EXPECT_TRUE(trace.messages.empty());
    }
}

// Unlike a failed lookup, a missing argument returns -1 before anything is logged and leaves the
// record untouched.
TEST(TextUserLookup, MissingArgumentsFailQuietlyAndLeaveTheRecord)
{
    temp_dir dir;
    const std::string path = dir.write("users", "bob:s:/b:h\n");
    log_capture log;
    text_user user;
    user.name = "kept";
    EXPECT_EQ(kestrad_textuser_get(nullptr, "bob", &user), -1);
    EXPECT_EQ(kestrad_textuser_get(path.c_str(), nullptr, &user), -1);
    EXPECT_EQ(kestrad_textuser_get(path.c_str(), "bob", nullptr), -1);
    EXPECT_EQ(user.name, "kept");
    EXPECT_TRUE(log.lines().empty());
}

TEST(TextUserLookup, FreeEmptiesTheRecordAnyNumberOfTimes)
{
    text_user user{"bob", "staff", "/home/bob", "hash"};
    // Each free unsets all four fields; the second call and the null call must not fail.
    kestrad_textuser_free(&user);
    expect_empty(user);
    kestrad_textuser_free(&user);
    expect_empty(user);
    kestrad_textuser_free(nullptr);
}

} // namespace
