// The run-time load of a client library: a table is filled whole or not at all, and a
// failure names the library and what was missing. The C library's maths part stands in for
// a database client: every system has it, under a name the loader finds.

#include "auth/client_library.h"
#include "support/failing_new.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

namespace {

constexpr const char maths[] = "libm.so.6";

struct maths_functions {
    double (*cos)(double) = nullptr;
    double (*sin)(double) = nullptr;
    double (*absent)(double) = nullptr;
};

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
            EXPECT_TRUE(line.starts_with(c.logged_start)) << line;
            EXPECT_TRUE(line.ends_with(c.logged_end)) << line;
        }
    }
}

TEST(ClientLibrary, RunningOutOfMemoryLeavesNothingLoaded)
{
    // A library that nothing in this process has loaded, so that whether the load left it
    // open shows; every allocation of the load fails in turn until one load gets through.
    constexpr const char resolver[] = "libanl.so.1";
    ASSERT_EQ(dlopen(resolver, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the test needs a library not loaded yet";
    log_capture log;
    client_library_state state;
    void* (*lookup)() = nullptr;
    int result = -1;
    for (std::size_t n = 1; result != 0 && n < 50; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        failing_new::fail_nth(n);
        result = load_client_library(state, resolver, {client_function(lookup, "getaddrinfo_a")});
        const bool fired = failing_new::fired();
        failing_new::disarm();
        if (!fired) {
            EXPECT_EQ(result, 0);
            break;
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(lookup, nullptr);
        EXPECT_EQ(dlopen(resolver, RTLD_NOW | RTLD_NOLOAD), nullptr);
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().back(), std::string("dlopen(") + resolver + "): out of memory");
    }
    EXPECT_EQ(result, 0);
    EXPECT_NE(lookup, nullptr);
}
