// The login set-up that the server runs at every login, seen from the server's side:
// what it records in login_state and what it hands back.

#include "login/login_setup.h"

#include "auth/fake_accounts.h"
#include "config/param.h"
#include "login/login_state.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

class LoginSetup : public testing::Test {
protected:
    // The tests leave their shares in login_state, so they are freed here before the record and
    // the parameters are reset.
    void TearDown() override
    {
        kestrad_share_free_user_list(&login_state.shares);
        login_state = login_record{};
        kestrad_param_free();
    }

    // Loads a configuration of virtual users of a text file, with the lines given.
    void load(const std::string& lines)
    {
        const std::string users = dir.write("users", "alice:staff:" + dir.file("alice") + ":x\n"
                                                     "bob:guests:/nonexistent/bob:x\n");
        std::filesystem::create_directory(dir.file("alice"));
        std::filesystem::create_directory(dir.file("pub"));
        const std::string shares =
            dir.write("shares.conf", "[pub]\npath = " + dir.file("pub") + "\nro = @staff\n[homes]\n");
        const std::string conf = dir.write("kestrad.conf", "VirtualUserMapping nobody\n"
                                                           "VirtualUserAuthMethod text\n"
                                                           "VirtualUserAuthConfig " + users + "\n"
                                                           "ShareConfPath " + shares + "\n" + lines);
        login_state = login_record{};
        kestrad_param_init();
        ASSERT_EQ(kestrad_param_load(conf.c_str()), 0);
    }

    std::vector<std::string> share_names() const
    {
        std::vector<std::string> names;
        for (const user_share& share : login_state.shares)
            names.push_back(share.name + (share.writeable ? " rw" : " ro"));
        return names;
    }

    temp_dir dir;
};

TEST_F(LoginSetup, RecordsAVirtualUsersLogin)
{
    // alice is in group staff, so the @staff download rate applies to her and her own line sets
    // the upload rate. The values are multiplied by 1024, 512 becoming 524288. The "pub" share is
    // read-only to staff and her home is writable.
    load("DefaultMode SMB\nMaxDownloadRate @staff 512\nMaxUploadRate alice 64\n");
    login_setup setup;
    ASSERT_EQ(kestrad_login_setup("alice", &setup), LOGIN_READY);
    EXPECT_EQ(setup.real_user, "nobody");
    EXPECT_EQ(setup.home, dir.file("alice"));
    EXPECT_EQ(setup.chroot, std::nullopt);
    EXPECT_EQ(login_state.login_name, "alice");
    EXPECT_EQ((std::vector<int64_t>{login_state.download_rate, login_state.upload_rate}),
              (std::vector<int64_t>{512 * 1024, 64 * 1024}));
    EXPECT_EQ((std::vector<int>{login_state.smb_mode, login_state.chrooted, login_state.anonymous}),
              (std::vector<int>{1, 0, 0}));
    // The shares stay with the login until the server lets them go.
    EXPECT_EQ(share_names(), (std::vector<std::string>{"pub ro", "home rw"}));
}

TEST_F(LoginSetup, AChrootedLoginIsNeverInSmbMode)
{
    // "~" stands for alice's home and is joined to the rest with a slash, which gives the doubled
    // slash; a chrooted login gets no shares.
    load("DefaultMode SMB\nChrootSet alice ~/pub\n");
    login_setup setup;
    ASSERT_EQ(kestrad_login_setup("alice", &setup), LOGIN_READY);
    EXPECT_EQ(setup.chroot, dir.file("alice") + "//pub");
    EXPECT_EQ((std::vector<int>{login_state.chrooted, login_state.smb_mode}), (std::vector<int>{1, 0}));
    EXPECT_TRUE(login_state.shares.empty());
}

TEST_F(LoginSetup, AnUnknownUserIsNoLogin)
{
    load("");
    // A 300-character name is kept as its first 255 characters, and a null name is refused as
    // well.
    const std::string long_name(300, 'z');
    login_setup setup;
    EXPECT_EQ(kestrad_login_setup(long_name.c_str(), &setup), LOGIN_NO_SUCH_USER);
    EXPECT_EQ(login_state.login_name, std::string(255, 'z'));
    EXPECT_EQ(kestrad_login_setup(nullptr, &setup), LOGIN_NO_SUCH_USER);
}

TEST_F(LoginSetup, AnonymousLoginsRunAsTheAnonymousAccount)
{
    // The "anonymous" login maps to the "ftp" account, which supplies the real user and the home.
    fake_accounts accounts;
    accounts.users["ftp"] = {"*", 14, 50, "/srv/ftp", 0};
    load("AnonymousLogin yes\n");
    login_setup setup;
    ASSERT_EQ(kestrad_login_setup("anonymous", &setup), LOGIN_READY);
    EXPECT_EQ(login_state.anonymous, 1);
    EXPECT_EQ(login_state.login_name, "ftp");
    EXPECT_EQ(setup.real_user, "ftp");
    EXPECT_EQ(setup.home, "/srv/ftp");
    // In normal mode the anonymous login is confined to its home.
    EXPECT_EQ(setup.chroot, "/srv/ftp");

    // Without the account, the same name is an ordinary (and here unknown) user.
    accounts.users.erase("ftp");
    // Resets the record so that the anonymous flag left by the first login cannot hide the outcome
    // of the second.
    login_state = login_record{};
    login_setup other;
    EXPECT_EQ(kestrad_login_setup("anonymous", &other), LOGIN_NO_SUCH_USER);
    EXPECT_EQ(login_state.anonymous, 0);
}

} // namespace
