// The run-time load of a client library: a table is filled whole or not at all, and a
// failure names the library and what was missing. The C library's maths part stands in for
// a database client: every system has it, under a name the loader finds.

#include "auth/client_library.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char maths[] = "libm.so.6";

struct maths_functions {
    double (*cos)(double) = nullptr;
    double (*sin)(double) = nullptr;
    double (*absent)(double) = nullptr;
};

bool starts_with(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

TEST(ClientLibrary, FillsEveryFunctionOnceAndKeepsTheTable)
{
    log_capture log;
    maths_functions table;
    client_library_state state;
    ASSERT_EQ(load_client_library(state, maths, {client_function(table.cos, "cos"), client_function(table.sin, "sin")}),
              0);
    ASSERT_NE(table.cos, nullptr);
    ASSERT_NE(table.sin, nullptr);
    EXPECT_EQ(table.cos(0.0), 1.0);
    EXPECT_EQ(table.sin(0.0), 0.0);
    // Resolved once: a later load finds the table filled and resolves nothing again.
    table.sin = nullptr;
    EXPECT_EQ(load_client_library(state, maths, {client_function(table.sin, "sin")}), 0);
    EXPECT_EQ(table.sin, nullptr);
    EXPECT_TRUE(log.lines().empty());
}

TEST(ClientLibrary, AFailureFillsNothingAndSaysWhatWasMissing)
{
    struct Case {
        const char* name;
        const char* file;
        std::string logged_start;
        std::string logged_end;
    };
    const Case cases[] = {
        {"no such library", "libkestrad-nowhere.so.0", "dlopen(libkestrad-nowhere.so.0): libkestrad-nowhere.so.0: ",
         "cannot open shared object file: No such file or directory"},
        // The missing one stands between two that resolve: neither of them may be filled.
        {"a function the library lacks", maths, "dlsym(libm.so.6, kestrad_no_such_function): ",
         "undefined symbol: kestrad_no_such_function"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_capture log;
        maths_functions table;
        client_library_state state;
        for (int attempt = 0; attempt < 2; ++attempt) {
            // A failure is tried afresh each time: the library may have been installed since.
            EXPECT_EQ(load_client_library(state, c.file,
                                          {client_function(table.cos, "cos"),
                                           client_function(table.absent, "kestrad_no_such_function"),
                                           client_function(table.sin, "sin")}),
                      -1);
        }
        EXPECT_FALSE(state.loaded);
        EXPECT_EQ(table.cos, nullptr);
        EXPECT_EQ(table.sin, nullptr);
        EXPECT_EQ(table.absent, nullptr);
        ASSERT_EQ(log.lines().size(), 2u);
        for (const std::string& line : log.lines()) {
            EXPECT_TRUE(starts_with(line, c.logged_start)) << line;
            EXPECT_TRUE(ends_with(line, c.logged_end)) << line;
        }
    }
}
