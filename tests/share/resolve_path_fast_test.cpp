// Where the system opens a run of names in one call that refuses links and ways out, the
// resolver covers runs without a link that way and steps name by name only where the call
// fails. Both ways must agree on every path: the same result or refusal, the same lines
// logged, the working directory left where it was. The directory opens go through the
// walk's seam, which counts them and can take the one-call open away.

#include "share/dir_walk.h"
#include "share/share.h"

#include "user_shares.h"

#include "base/cwd_guard.h"
#include "support/installed_seam.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/unprivileged_child.h"
#include "login/login_state.h"

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The system's opens, counted; without `one_call` the one-call open answers as on a system
// that has none, so the resolver walks name by name as it must there.
class counted_dir_walk final : public system_dir_walk {
public:
    struct counts {
        int steps = 0;            // a single name opened
        int stretches = 0;        // runs of names asked for in one call
        int stretches_opened = 0; // of those, the ones the system opened
    };

    unique_fd open_dir(int dir, const char* name) const noexcept override
    {
        ++seen.steps;
        return system_dir_walk::open_dir(dir, name);
    }
    unique_fd open_entered_dir(int dir, const char* name) const noexcept override
    {
        ++seen.steps;
        return system_dir_walk::open_entered_dir(dir, name);
    }
    unique_fd open_dir_beneath(int dir, const char* path) const noexcept override
    {
        if (!one_call) {
            errno = ENOSYS;
            return unique_fd();
        }
        ++seen.stretches;
        unique_fd opened = system_dir_walk::open_dir_beneath(dir, path);
        if (opened)
            ++seen.stretches_opened;
        return opened;
    }

    bool one_call = true;
    mutable counts seen;
};

// What one resolution gave, and what it cost.
struct outcome {
    std::optional<std::string> result;
    std::vector<std::string> log;
    std::string cwd_after;
    counted_dir_walk::counts seen;

    bool same_as(const outcome& other) const
    {
        return result == other.result && log == other.log && cwd_after == other.cwd_after;
    }
};

// Under $T: srv/pub (share "pub", writeable) and srv/docs (share "docs", read-only), each
// filled by the same generator, and srv/pub/dark/a, a share of its own ("deep") inside pub.
// Every directory the generator makes holds
//   a     a directory, again filled (down to the depth given)
//   dark  a directory that may be entered but not read, again filled
//   shut  a directory that may be neither entered nor read, holding a/a
//   f     a file
//   l     a link to "a", beside it
//   v     a link to "/docs/a", a path of the virtual tree
// The paths asked for are made of these names, ".", "..", a name that is nowhere ("x")
// and "docs", which at the virtual root names the other share.
class ResolvePathFast : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
        fs::create_directories(at("srv/pub"));
        fs::create_directories(at("srv/docs"));
        fill(at("srv/pub"), 5);
        fill(at("srv/docs"), 2);
        shares_ = share_list(
            {share("pub", at("srv/pub"), 1), share("docs", at("srv/docs"), 0), share("deep", at("srv/pub/dark/a"), 1)});
        login_state.smb_mode = 1;
    }
    void TearDown() override { login_state.smb_mode = 0; }

    std::string at(const std::string& name) const { return root_.path() + "/" + name; }

    static void fill(const std::string& dir, int depth)
    {
        if (depth == 0)
            return;
        for (const char* sub : {"a", "dark", "shut", "shut/a", "shut/a/a"})
            fs::create_directory(dir + "/" + sub);
        fs::create_symlink("a", dir + "/l");
        fs::create_symlink("/docs/a", dir + "/v");
        if (FILE* file = std::fopen((dir + "/f").c_str(), "w"))
            std::fclose(file);
        fill(dir + "/a", depth - 1);
        fill(dir + "/dark", depth - 1);
        fs::permissions(dir + "/dark", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::permissions(dir + "/shut", fs::perms::none);
    }

    // Where a resolution starts: "" for the virtual root. It is held open, so that an
    // account that may not walk there by name can still be put there.
    struct start_dir {
        start_dir(const ResolvePathFast& fixture, const char* dir)
            : name(*dir != '\0' ? fixture.at(dir) : SHARE_ROOT_DIR), held(open(name.c_str(), O_PATH | O_DIRECTORY))
        {
        }
        std::string name;
        unique_fd held;
    };

    // Resolves from the start with the seam as it is.
    outcome resolve(const counted_dir_walk& walk, const start_dir& start, const std::string& path, int flags) const
    {
        outcome out;
        if (!start.held || fchdir(start.held.get()) != 0) {
            out.cwd_after = "cannot enter " + start.name;
            return out;
        }
        walk.seen = {};
        log_capture log;
        out.result = text_or_none(kestrad_share_resolve_path(&shares_, path.c_str(), flags));
        out.seen = walk.seen;
        out.log = log.lines();
        out.cwd_after = working_directory();
        return out;
    }

    temp_dir root_;
    cwd_guard back_; // the test runner's own directory, restored before the tree goes
    user_share_list shares_;
};

std::string describe(const outcome& o)
{
    std::string text = o.result.value_or("none");
    for (const std::string& line : o.log)
        text += " [" + line + "]";
    return text + " in " + o.cwd_after;
}

// Every path of up to four names from the virtual root inside "pub", and from a directory
// of "pub" relative to it, with each flag: one call where it can and name by name must
// give the same answer. Run by an account that the shut directories keep out.
TEST_F(ResolvePathFast, AgreesWithTheWalkOnEveryPath)
{
    const std::vector<std::string> names = {"a", "dark", "shut", "f", "l", "v", "x", ".", "..", "docs"};
    std::vector<std::string> paths;
    std::vector<std::string> grown = {""};
    for (int length = 1; length <= 4; ++length) {
        std::vector<std::string> longer;
        for (const std::string& head : grown) {
            for (const std::string& name : names)
                longer.push_back(head.empty() ? name : head + "/" + name);
        }
        paths.insert(paths.end(), longer.begin(), longer.end());
        grown = std::move(longer);
    }
    struct Start {
        start_dir dir;
        const char* prefix; // put in front of every path
        bool deep;          // four directories "a" lie below it
    };
    // The last start lies below a directory that its account may not enter.
    const Start starts[] = {{{*this, ""}, "/pub/", true},
                            {{*this, "srv/pub/a"}, "", true},
                            {{*this, "srv/pub/shut/a"}, "", false}};
    const int flag_sets[] = {0, SHARE_RESOLVE_WRITE, SHARE_RESOLVE_NOFOLLOW, SHARE_RESOLVE_NOFOLLOW_LAST};

    const std::string report = report_from_unprivileged_child([&] {
        counted_dir_walk walk;
        installed_seam<dir_walk_source> counted(walk);
        std::string wrong;
        int wrong_count = 0;
        const auto note = [&](const std::string& line) {
            if (++wrong_count <= 20)
                wrong += line + "\n";
        };
        for (const Start& start : starts) {
            for (const std::string& tail : paths) {
                const std::string path = start.prefix + tail;
                // Only directories that may be entered, walked down without a link.
                const bool plain_descent = start.deep && tail.size() >= 3 &&
                                           tail.find_first_not_of("a/.") == std::string::npos &&
                                           tail.find("..") == std::string::npos;
                for (const int flags : flag_sets) {
                    const std::string what = "from " + start.dir.name + " " + path + " flags " +
                                             std::to_string(flags) + ": ";
                    walk.one_call = true;
                    const outcome fast = resolve(walk, start.dir, path, flags);
                    walk.one_call = false;
                    const outcome stepped = resolve(walk, start.dir, path, flags);
                    if (!fast.same_as(stepped))
                        note(what + "in one call " + describe(fast) + ", name by name " + describe(stepped));
                    if (fast.cwd_after != start.dir.name)
                        note(what + "left the working directory at " + fast.cwd_after);
                    if (fast.seen.steps > stepped.seen.steps)
                        note(what + "one call took more steps than none");
                    // From the virtual root such a path is one call and no step; from a
                    // directory, one step opens where the login stands.
                    const int steps_expected = start.dir.name != SHARE_ROOT_DIR ? 1 : 0;
                    if (plain_descent && (fast.seen.stretches_opened != 1 || fast.seen.steps != steps_expected))
                        note(what + "took " + std::to_string(fast.seen.steps) + " steps and " +
                             std::to_string(fast.seen.stretches_opened) + " one-call opens");
                }
            }
        }
        if (wrong_count > 20)
            wrong += std::to_string(wrong_count - 20) + " more\n";
        return wrong;
    });
    EXPECT_EQ(report, "");
}

// What each kind of path costs with the one-call open: a run without a link is one call,
// a last name that is no directory one step more, and a link costs the steps up to it.
TEST_F(ResolvePathFast, ServesRunsWithoutALinkInOneCall)
{
    struct Case {
        const char* start; // "" for the virtual root
        const char* path;
        int flags;
        const char* expected; // none when refused
        int steps;
        int stretches;
        int stretches_opened;
    };
    const std::vector<Case> cases = {
        {"", "/pub/a/a/a/a", 0, "$T/srv/pub/a/a/a/a", 0, 1, 1},
        {"", "/pub/a/./a/../a/a", 0, "$T/srv/pub/a/a/a", 0, 1, 1},
        {"", "/pub/a/a/dark", 0, "$T/srv/pub/a/a/dark", 0, 1, 1},
        // A last name that is a file or not there: the directories before it in one call,
        // then the step that tells what the name is.
        {"", "/pub/a/a/f", 0, "$T/srv/pub/a/a/f", 1, 2, 1},
        {"", "/pub/a/a/new.txt", SHARE_RESOLVE_WRITE, "$T/srv/pub/a/a/new.txt", 1, 2, 1},
        {"", "/pub/a/new.txt", 0, "$T/srv/pub/a/new.txt", 2, 1, 0},
        // A single name costs one step either way, so it is not asked for in one call.
        {"", "/pub/a", 0, "$T/srv/pub/a", 1, 0, 0},
        // The run stops where the walk must go on itself: at the top of a share, and at
        // the root marker.
        {"", "/pub/a/a/../../../docs/a/a", 0, "$T/srv/docs/a/a", 0, 2, 2},
        {"", "/pub/a/a/_@KESTRAD_ROOT@_/docs/a/a", 0, "$T/srv/docs/a/a", 0, 2, 2},
        {"", "/pub/dark/a/..", 0, SHARE_ROOT_DIR, 0, 1, 1},
        // From where the login stands: one step opens it, a run goes on from there, and
        // ".." goes up name by name, which looks again at the way down.
        {"srv/pub/a", "a/a/a", 0, "$T/srv/pub/a/a/a/a", 1, 1, 1},
        {"srv/pub/a/a", "../a/a", 0, "$T/srv/pub/a/a/a", 1, 1, 1},
        {"srv/pub/a/a/a", "../../a/a/a", 0, "$T/srv/pub/a/a/a/a", 1, 1, 1},
        // A link in the run: the call fails, the walk steps up to the link, reads it and
        // the rest after it is a run again.
        {"", "/pub/a/l/a/a", 0, "$T/srv/pub/a/a/a/a", 2, 2, 1},
        {"", "/pub/a/v/a", 0, "$T/srv/docs/a/a", 2, 2, 1},
        {"", "/pub/a/l/a/a", SHARE_RESOLVE_NOFOLLOW, nullptr, 2, 1, 0},
        {"", "/pub/a/x/a/a", 0, nullptr, 2, 2, 0},
    };
    counted_dir_walk walk;
    installed_seam<dir_walk_source> counted(walk);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("from [") + c.start + "] " + c.path);
        const start_dir start(*this, c.start);
        walk.one_call = true;
        const outcome fast = resolve(walk, start, c.path, c.flags);
        walk.one_call = false;
        const outcome stepped = resolve(walk, start, c.path, c.flags);
        std::optional<std::string> expected;
        if (c.expected != nullptr)
            expected = std::string(c.expected).starts_with("$T") ? root_.path() + (c.expected + 2) : c.expected;
        EXPECT_EQ(fast.result, expected);
        EXPECT_EQ(stepped.result, expected);
        EXPECT_EQ(fast.seen.steps, c.steps);
        EXPECT_EQ(fast.seen.stretches, c.stretches);
        EXPECT_EQ(fast.seen.stretches_opened, c.stretches_opened);
        EXPECT_EQ(stepped.seen.stretches, 0);
    }
}

} // namespace
