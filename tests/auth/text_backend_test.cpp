// The "text" method on text user files in a temporary directory: what every back-end of
// virtual users answers alike, and what only a file can do.

#include "auth/text_backend.h"
#include "auth/hashes.h"
#include "auth/virtual_user_contract.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Virtual users kept in a text user file; no file at all while it holds nobody.
class text_users {
public:
    int init() const { return text_backend_init(path_.c_str()); }
    // Rewrites the whole file from lines_ on every call. A name already held has its line replaced
    // where it stands, so each name appears once and the file keeps the order in which names were
    // first put. Putting "bob" twice leaves a single bob line, holding the second group, home and
    // hash.
    void put(const std::string& name, const std::string& group, const std::string& home, const std::string& hash)
    {
        const std::string line = name + ":" + group + ":" + home + ":" + hash + "\n";
        bool replaced = false;
        for (auto& [user, text] : lines_) {
            if (user == name) {
                text = line;
                replaced = true;
            }
        }
        if (!replaced)
            lines_.emplace_back(name, line);
        // Every file this writes begins with a comment line, so each lookup also meets a line that
        // is not a user.
        std::string content = "# virtual users\n";
        for (const auto& entry : lines_)
            content += entry.second;
        dir_.write("users", content);
    }
    void clear()
    {
        lines_.clear();
        // Removes the file rather than leaving an empty one. The result is ignored, so clearing
        // when no file exists does nothing.
        std::remove(path_.c_str());
    }

    static int check(const char* user, const char* password) { return text_backend_check(user, password); }
    static void end() { text_backend_end(); }
    static int is_group_member(const char* user, const char* group)
    {
        return text_backend_is_group_member(user, group);
    }
    static std::optional<std::string> get_home(const char* user) { return text_backend_get_home(user); }

private:
    temp_dir dir_;
    // Initialised from dir_, so it relies on dir_ being declared before it.
    const std::string path_ = dir_.file("users");
    std::vector<std::pair<std::string, std::string>> lines_;
};

} // namespace

// Runs the shared virtual-user suite against a text file.
INSTANTIATE_TYPED_TEST_SUITE_P(Text, VirtualUserBackend, text_users);

namespace {

class TextBackend : public testing::Test {
protected:
    void SetUp() override
    {
        // alice gets a "$1$" hash and bob a "$6$" hash, so the checks go through two kinds of hash
        // from one file.
        dir.write("users", "alice:staff:/home/alice:" + alice_hash + "\nbob:guests:/home/bob:" + bob_hash + "\n");
        ASSERT_EQ(text_backend_init(path.c_str()), 0);
    }
    void TearDown() override { text_backend_end(); }

    temp_dir dir;
    const std::string path = dir.file("users");
    const std::string alice_hash = make_hash("secret", "$1$");
    const std::string bob_hash = make_hash("hunter2", "$6$");
};

TEST_F(TextBackend, AVanishedFileFindsNobody)
{
    ASSERT_EQ(text_backend_check("alice", "secret"), 0);
    // The earlier check succeeded with the file in place. With the file gone, every query answers
    // as for an unknown user, including bob, who was not queried before.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_EQ(text_backend_check("alice", "secret"), -1);
    EXPECT_EQ(text_backend_get_home("alice"), std::nullopt);
    EXPECT_EQ(text_backend_is_group_member("alice", "staff"), 0);
    EXPECT_EQ(text_backend_check("bob", "hunter2"), -1);
}

TEST_F(TextBackend, InitNeedsAPathAndTakesTheNewOne)
{
    // Ends the fixture's method first. A failed init must leave no file in use, so bob is not
    // found. A later init then reads only the new file: alice, who is only in the old one, is no
    // longer found.
    text_backend_end();
    EXPECT_EQ(text_backend_init(nullptr), -1);
    EXPECT_EQ(text_backend_get_home("bob"), std::nullopt);
    const std::string other = dir.write("other", "bob:guests:/srv/bob:" + bob_hash + "\n");
    ASSERT_EQ(text_backend_init(other.c_str()), 0);
    EXPECT_EQ(text_backend_get_home("bob"), "/srv/bob");
    EXPECT_EQ(text_backend_get_home("alice"), std::nullopt);
}

} // namespace
