// The resolver as a server's threads and its logins' permissions meet it: it never moves
// the working directory, threads keep their own results, a share is entered only where
// its path says and never through a link, and a directory the login may not enter is
// refused.

#include "share/share.h"

#include "user_shares.h"

#include "base/cwd_guard.h"
#include "support/temp_dir.h"
#include "support/unprivileged_child.h"
#include "login/login_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// $T/srv/pub (share "pub", writeable) and $T/srv/docs (share "docs", read-only), with
// links inside pub, and $T/outside granted to nobody. The login stands in $T/srv/pub/a.
class ResolvePathWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* dir : {"srv/pub/a/b", "srv/docs/sub", "outside/b"})
            fs::create_directories(at(dir));
        for (const char* file : {"srv/pub/a/here", "srv/pub/file.txt", "srv/docs/readme", "outside/b/secret"})
            root_.write(file, "x");
        link("../docs", "srv/pub/l");
        link("/docs/readme", "srv/pub/a/abs");
        link(at("outside"), "srv/pub/out");
        shares_.push_front(share("docs", at("srv/docs"), 0));
        shares_.push_front(share("pub", at("srv/pub"), 1));
        login_state.smb_mode = 1;
        ASSERT_EQ(chdir(at("srv/pub/a").c_str()), 0);
    }
    void TearDown() override { login_state.smb_mode = 0; }

    std::string at(const std::string& name) const { return root_.path() + "/" + name; }
    void link(const std::string& target, const std::string& name) const
    {
        ASSERT_EQ(symlink(target.c_str(), at(name).c_str()), 0) << name;
    }

    struct Case {
        const char* path;
        int flags;
        std::optional<std::string> expected; // none when refused
    };
    // Every kind of step from $T/srv/pub/a: into shares, through links of both kinds, up
    // with "..", to the virtual root, and refusals on the way out.
    std::vector<Case> walk_table() const
    {
        return {
            {"b", 0, at("srv/pub/a/b")},
            {"here", SHARE_RESOLVE_WRITE, at("srv/pub/a/here")},
            {"../file.txt", 0, at("srv/pub/file.txt")},
            {"../l/readme", 0, at("srv/docs/readme")},
            {"abs", 0, at("srv/docs/readme")},
            {"abs", SHARE_RESOLVE_NOFOLLOW, at("srv/pub/a/abs")},
            {"/docs/sub/../readme", 0, at("srv/docs/readme")},
            {"b/../../..", 0, "/tmp"},
            {"_@KESTRAD_ROOT@_/pub/a", 0, at("srv/pub/a")},
            {"../out/b/secret", 0, std::nullopt},
            {"../../../outside/b", 0, std::nullopt},
            {"/docs/new.txt", SHARE_RESOLVE_WRITE, std::nullopt},
        };
    }

    temp_dir root_;
    cwd_guard back_; // the test runner's own directory, restored before the tree goes
    user_share_list shares_;
};

// While one thread resolves, another opens a name relative to the working directory that
// only the login's directory holds. The resolver must never move the directory away.
TEST_F(ResolvePathWalk, WorkingDirectoryNeverMovesUnderAnotherThread)
{
    std::atomic<bool> started = false;
    std::atomic<bool> stop = false;
    std::atomic<int> misses = 0;
    std::atomic<int> looks = 0;
    std::thread watcher([&] {
        started = true;
        while (!stop) {
            const int fd = open("here", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                ++misses;
            else
                close(fd);
            ++looks;
        }
    });
    while (!started)
        std::this_thread::yield();

    const std::vector<Case> cases = walk_table();
    std::vector<std::string> wrong;
    for (int round = 0; round < 300 && wrong.empty(); ++round) {
        for (const Case& c : cases) {
            const auto result = text_or_none(kestrad_share_resolve_path(&shares_, c.path, c.flags));
            if (result != c.expected)
                wrong.push_back(std::string(c.path) + " gave " + result.value_or("none"));
        }
    }
    stop = true;
    watcher.join();
    EXPECT_EQ(wrong, std::vector<std::string>());
    EXPECT_EQ(misses, 0) << "of " << looks << " relative opens";
    EXPECT_GT(looks, 0);
    char buffer[PATH_MAX];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    EXPECT_EQ(std::string(buffer), at("srv/pub/a"));
}

// Two threads resolving at once each read their own result, never the other's.
TEST_F(ResolvePathWalk, ThreadsResolvingAtOnceKeepTheirOwnResults)
{
    const auto resolve_many = [this](const char* path, const std::string& expected, std::atomic<int>& wrong) {
        for (int i = 0; i < 20000; ++i) {
            const char* result = kestrad_share_resolve_path(&shares_, path, 0);
            if (result == nullptr || expected != result)
                ++wrong;
        }
    };
    std::atomic<int> wrong_docs = 0;
    std::atomic<int> wrong_pub = 0;
    std::thread other([&] { resolve_many("../l/readme", at("srv/docs/readme"), wrong_docs); });
    resolve_many("b", at("srv/pub/a/b"), wrong_pub);
    other.join();
    EXPECT_EQ(wrong_docs, 0);
    EXPECT_EQ(wrong_pub, 0);
}

// A nested share whose directory is now reached through a link, because a directory above
// it was moved away and a link to elsewhere put in its place, is not entered: the link
// would lead the walk to a directory of the same name outside the shares.
TEST_F(ResolvePathWalk, ShareReachedThroughALinkIsRefused)
{
    shares_.push_front(share("deep", at("srv/pub/a/b"), 1));
    ASSERT_EQ(chdir(SHARE_ROOT_DIR), 0);
    ASSERT_EQ(text_or_none(kestrad_share_resolve_path(&shares_, "/deep", 0)), at("srv/pub/a/b"));
    ASSERT_EQ(rename(at("srv/pub/a").c_str(), at("srv/pub/moved").c_str()), 0);
    link("../../outside", "srv/pub/a");
    ASSERT_TRUE(fs::exists(at("srv/pub/a/b/secret")));

    const std::vector<Case> cases = {
        {"/deep", 0, std::nullopt},
        {"/deep/secret", 0, std::nullopt},
        {"/deep/new.txt", SHARE_RESOLVE_WRITE, std::nullopt},
        // The share above, whose own path has no link, still resolves, and its link to
        // "outside" is followed through the virtual tree like any other.
        {"/pub/moved/b", 0, at("srv/pub/moved/b")},
        {"/pub/a/b/secret", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(text_or_none(kestrad_share_resolve_path(&shares_, c.path, c.flags)), c.expected);
    }
}

// A share is entered only by a path in the form getcwd gives, the form the share list
// holds; any other spelling of the same directory is taken as no longer standing there.
TEST_F(ResolvePathWalk, ShareWithAPathNotInCanonicalFormIsRefused)
{
    ASSERT_EQ(chdir(SHARE_ROOT_DIR), 0);
    for (const char* spelling : {"srv/./pub", "srv//pub", "srv/pub/", "srv/docs/../pub"}) {
        SCOPED_TRACE(spelling);
        ASSERT_TRUE(fs::is_directory(at(spelling)));
        const user_share_list list = {share("odd", at(spelling), 1), share("pub", at("srv/pub"), 1)};
        EXPECT_EQ(kestrad_share_resolve_path(&list, "/odd", 0), nullptr);
        EXPECT_EQ(kestrad_share_resolve_path(&list, "/odd/a/b", 0), nullptr);
        EXPECT_EQ(text_or_none(kestrad_share_resolve_path(&list, "/pub/a/b", 0)), at("srv/pub/a/b"));
    }
}

// Root enters every directory, so the resolutions run in a child that has given root up.
// A directory it may search but not read can be walked through; one it may not search,
// whatever else it may do there, is refused as the last component, on the way, and on
// the way back out.
TEST_F(ResolvePathWalk, DirectoryTheLoginMayNotEnterIsRefused)
{
    fs::create_directories(at("srv/shut"));
    for (const char* dir : {"srv/pub/locked/x", "srv/pub/read_only", "srv/pub/enter_only"})
        fs::create_directories(at(dir));
    root_.write("srv/pub/enter_only/f", "x");
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(at("srv/pub/locked").c_str(), 0), 0);
    ASSERT_EQ(chmod(at("srv/pub/read_only").c_str(), 0744), 0);
    ASSERT_EQ(chmod(at("srv/pub/enter_only").c_str(), 0711), 0);
    ASSERT_EQ(chmod(at("srv/shut").c_str(), 0), 0);
    shares_.push_front(share("shut", at("srv/shut"), 1));

    const std::vector<Case> cases = {
        {"/pub/locked", 0, std::nullopt},
        {"/pub/locked/x", 0, std::nullopt},
        {"/pub/locked/new.txt", 0, std::nullopt},
        {"/pub/read_only", 0, std::nullopt},
        {"/pub/read_only/.", 0, std::nullopt},
        // Leaving such a directory again without looking inside still needs entering it.
        {"/pub/locked/..", 0, std::nullopt},
        {"/pub/locked/./../file.txt", 0, std::nullopt},
        {"/pub/locked/_@KESTRAD_ROOT@_/docs", 0, std::nullopt},
        {"/shut", 0, std::nullopt},
        {"/shut/..", 0, std::nullopt},
        {"/shut/new.txt", 0, std::nullopt},
        {"/pub/enter_only", 0, at("srv/pub/enter_only")},
        {"/pub/enter_only/f", 0, at("srv/pub/enter_only/f")},
        {"/pub/enter_only/new.txt", SHARE_RESOLVE_WRITE, at("srv/pub/enter_only/new.txt")},
    };
    const std::string wrong = report_from_unprivileged_child([&] {
        std::string report;
        if (chdir(SHARE_ROOT_DIR) != 0)
            return std::string("cannot enter the virtual root\n");
        for (const Case& c : cases) {
            const auto result = text_or_none(kestrad_share_resolve_path(&shares_, c.path, c.flags));
            if (result != c.expected)
                report += std::string(c.path) + " gave " + result.value_or("none") + "\n";
        }
        return report;
    });
    EXPECT_EQ(wrong, "");
}

} // namespace
