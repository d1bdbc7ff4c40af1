/*
 * Checks the server's configuration parameters: the option table, the defaults that
 * kestrad_param_init puts into server_params, and how kestrad_param_set_option parses each kind of
 * value, logs a refusal and returns 0 or -1. The fixture brackets every test with init and free,
 * so each test starts from the defaults. The cases of a test run in order against the one shared
 * server_params, so a case that expects a value to be kept depends on the case before it. The last
 * test installs a crypt that cannot make one scheme, to show that setting such a scheme is
 * refused.
 */
#include "config/param.h"
#include "config/param_table.h"

#include "auth/passthrough_crypt.h"
#include "support/installed_seam.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

class ParamTest : public ::testing::Test {
protected:
    void SetUp() override { kestrad_param_init(); }
    void TearDown() override { kestrad_param_free(); }
};

// Option names are compared lowercased because lookup ignores case, as the "maxtimeout" and
// "PIDFILE" cases show, so two names differing only in case would count as a duplicate.
TEST_F(ParamTest, TableHasEveryOptionOnceAndEnds)
{
    std::set<std::string> names;
    for (size_t i = 0; i < param_option_count; ++i) {
        ASSERT_NE(param_table[i].name, nullptr);
        std::string lower = param_table[i].name;
        for (char& c : lower)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // insert reports false in .second when the lowercased name is already in the set, so any
        // duplicate fails here and the stream prints its spelling.
        EXPECT_TRUE(names.insert(lower).second) << param_table[i].name;
    }
    // The table must hold exactly 45 distinct names, and the entry just past the last option must
    // have a null name, which marks the table's end.
    EXPECT_EQ(names.size(), 45u);
    EXPECT_EQ(param_table[param_option_count].name, nullptr);
}

TEST_F(ParamTest, InitGivesTheDefaults)
{
    char host[256] = {};
    // The buffer is zeroed and one byte is kept out of reach, so the name stays NUL-terminated
    // even if gethostname fills the space it was given.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(server_params.ServerName, std::string(host));
    EXPECT_EQ(server_params.Port, "ftp");
    EXPECT_EQ(server_params.NoLoginList, "500");
    EXPECT_EQ(server_params.SSLCertFile, "/usr/local/etc/kestrad/ssl.crt/server.crt");
    EXPECT_EQ(server_params.SSLKeyFile, "/usr/local/etc/kestrad/ssl.key/server.key");
    // 18 is octal 022, the mask stored by default.
    EXPECT_EQ(server_params.Umask, 18);
    EXPECT_EQ(server_params.TimeOut, 900);
    EXPECT_EQ(server_params.MaxTimeOut, 7200);
    EXPECT_EQ(server_params.ShowProgramVersion, 1);
    EXPECT_EQ(server_params.ShowDotFiles, 1);
    EXPECT_EQ(server_params.RequireValidShell, 1);
    EXPECT_EQ(server_params.RestrictedPorts, 1);
    EXPECT_EQ(server_params.AnonymousReadOnly, 1);
    EXPECT_EQ(server_params.SecurityPolicy, 2);
    EXPECT_EQ(server_params.EncryptionType, 3);
    EXPECT_EQ(server_params.DefaultMode, 0);
    EXPECT_EQ(server_params.MaxConnection, 0);
    EXPECT_EQ(server_params.AnonymousOnly, 0);
    EXPECT_FALSE(server_params.VirtualUserAuthConfig);
    EXPECT_FALSE(server_params.ShareConfPath);
    EXPECT_TRUE(server_params.ChrootSet.empty());
    EXPECT_EQ(server_params.PassiveModePortRange.low, 0u);
    EXPECT_EQ(server_params.PassiveModePortRange.high, 0u);
    EXPECT_EQ(server_params.PasswordHash, HASH_MD5);
}

// One call to the setter: the key and value passed, the expected return, the exact lines expected
// in the log, and a predicate run afterwards to check what was stored.
struct SetCase {
    const char* key;
    std::string value;
    int result;
    std::vector<std::string> log;
    std::function<bool()> holds;
};

TEST_F(ParamTest, StoresEachValueType)
{
    // The file and a symbolic link to it are both accepted as paths, while the directory itself
    // and a missing file are refused with the same "does not exist" line.
    temp_dir dir;
    const std::string file = dir.write("cert", "x");
    const std::string link = dir.path() + "/link";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    // The lambdas capture this reference, so each predicate reads server_params as it stands after
    // its own case has run.
    const auto& p = server_params;
    // Cases show the parsing rules: numbers take leading blanks and a sign and stop at the first
    // non-digit ("12abc" gives 12), and 0 or a negative value is refused. 4294967297 is 2^32 + 1
    // and is stored as 1. Umask reads "22" and "022" alike as octal 18, and refuses "8". Yes/no
    // options become 1 only for "yes" in any case; "on" and "1" give 0. A port range needs low of
    // at least 1024, low no greater than high, high up to 65535, and no blank before the dash.
    const std::vector<SetCase> cases = {
        {"maxtimeout", "100", 0, {}, [&] { return p.MaxTimeOut == 100; }},
        {"TimeOut", "12abc", 0, {}, [&] { return p.TimeOut == 12; }},
        {"TimeOut", " +7", 0, {}, [&] { return p.TimeOut == 7; }},
        {"TimeOut", "0", -1, {"param.c (170) bad number of config option TimeOut"}, [] { return true; }},
        {"timeout", "-5", -1, {"param.c (170) bad number of config option TimeOut"}, [] { return true; }},
        {"TimeOut", "many", -1, {"param.c (170) bad number of config option TimeOut"}, [] { return true; }},
        {"TimeOut", "4294967297", 0, {}, [&] { return p.TimeOut == 1; }},
        {"Umask", "022", 0, {}, [&] { return p.Umask == 18; }},
        {"Umask", "22", 0, {}, [&] { return p.Umask == 18; }},
        {"Umask", "0", -1, {"param.c (162) bad number of config option Umask"}, [] { return true; }},
        {"Umask", "8", -1, {"param.c (162) bad number of config option Umask"}, [] { return true; }},
        {"Port", "2121", 0, {}, [&] { return p.Port == "2121"; }},
        {"AnonymousOnly", "Yes", 0, {}, [&] { return p.AnonymousOnly == 1; }},
        {"AnonymousOnly", "on", 0, {}, [&] { return p.AnonymousOnly == 0; }},
        {"ShowDotFiles", "1", 0, {}, [&] { return p.ShowDotFiles == 0; }},
        {"DefaultMode", "smb", 0, {}, [&] { return p.DefaultMode == 1; }},
        {"DefaultMode", "normal", 0, {}, [&] { return p.DefaultMode == 0; }},
        {"SecurityPolicy", "SECURE", 0, {}, [&] { return p.SecurityPolicy == 1; }},
        {"SecurityPolicy", "nosecure", 0, {}, [&] { return p.SecurityPolicy == 2; }},
        {"SecurityPolicy", "other", 0, {}, [&] { return p.SecurityPolicy == 3; }},
        {"EncryptionType", "TLS", 0, {}, [&] { return p.EncryptionType == 2; }},
        {"EncryptionType", "ssl", 0, {}, [&] { return p.EncryptionType == 1; }},
        {"EncryptionType", "none", 0, {}, [&] { return p.EncryptionType == 3; }},
        {"PassiveModePortRange", "1024-65535", 0, {},
         [&] { return p.PassiveModePortRange.low == 1024 && p.PassiveModePortRange.high == 65535; }},
        {"PassiveModePortRange", "3000-3000", 0, {},
         [&] { return p.PassiveModePortRange.low == 3000 && p.PassiveModePortRange.high == 3000; }},
        {"PassiveModePortRange", "2000- 2100x", 0, {},
         [&] { return p.PassiveModePortRange.low == 2000 && p.PassiveModePortRange.high == 2100; }},
        {"PassiveModePortRange", "1023-2000", -1, {"param.c (181) Bad port range 1023-2000"}, [] { return true; }},
        {"PassiveModePortRange", "3000-2000", -1, {"param.c (181) Bad port range 3000-2000"}, [] { return true; }},
        {"PassiveModePortRange", "2000-65536", -1, {"param.c (181) Bad port range 2000-65536"}, [] { return true; }},
        {"PassiveModePortRange", "2000", -1, {"param.c (181) Bad port range 2000"}, [] { return true; }},
        {"PassiveModePortRange", "2000 -3000", -1, {"param.c (181) Bad port range 2000 -3000"}, [] { return true; }},
        {"ShareConfPath", file, 0, {}, [&] { return p.ShareConfPath == file; }},
        {"SSLCertFile", link, 0, {}, [&] { return p.SSLCertFile == link; }},
        {"ShareConfPath", dir.path(), -1,
         {"param.c (191) The option ShareConfPath (" + dir.path() + ") does not exist"}, [] { return true; }},
        {"sslkeyfile", dir.file("none"), -1,
         {"param.c (191) The option SSLKeyFile (" + dir.file("none") + ") does not exist"}, [] { return true; }},
        {"NoSuchOption", "x", 0, {"param.c (153) Skip unknown option NoSuchOption"}, [] { return true; }},
        {"ChrootSet", "bob", -1, {"param.c (235) bad syntax of config option ChrootSet"}, [] { return true; }},
        {"PasswordHash", "sha512", 0, {}, [&] { return p.PasswordHash == HASH_SHA512; }},
        {"passwordhash", "BCrypt", 0, {}, [&] { return p.PasswordHash == HASH_BCRYPT; }},
        {"PasswordHash", "YESCRYPT", 0, {}, [&] { return p.PasswordHash == HASH_YESCRYPT; }},
        // A bad word keeps the scheme that was there.
        {"PasswordHash", "sha256", -1, {"param.c (244) Bad password hash sha256"},
         [&] { return p.PasswordHash == HASH_YESCRYPT; }},
        {"PasswordHash", "md5crypt", -1, {"param.c (244) Bad password hash md5crypt"},
         [&] { return p.PasswordHash == HASH_YESCRYPT; }},
        {"PasswordHash", "Md5", 0, {}, [&] { return p.PasswordHash == HASH_MD5; }},
    };
    // Each case gets its own log capture, so the expected lines of one case never include lines
    // logged by another.
    for (const SetCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        // The setter takes a non-const char pointer, so the value is passed through a writable
        // copy and the case table stays const.
        std::string value = c.value;
        log_capture log;
        EXPECT_EQ(kestrad_param_set_option(c.key, value.data()), c.result);
        EXPECT_EQ(log.lines(), c.log);
        EXPECT_TRUE(c.holds());
    }
}

// Each ChrootSet line is added at the head of the list, so iteration yields the lines in reverse.
// Only the first two words are kept, split on blanks or tabs of any length, and extra words are
// dropped.
TEST_F(ParamTest, ListLinesGoToTheHeadAndKeepTwoWords)
{
    for (const char* line : {"bob /srv/bob", "@staff\t/srv/staff extra words", "@   /srv/all"}) {
        std::string value = line;
        ASSERT_EQ(kestrad_param_set_option("chrootset", value.data()), 0);
    }
    std::vector<std::pair<std::string, std::string>> nodes;
    for (const user_option& node : server_params.ChrootSet)
        nodes.emplace_back(node.name, node.value);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"@", "/srv/all"}, {"@staff", "/srv/staff"}, {"bob", "/srv/bob"}};
    EXPECT_EQ(nodes, expected);
}

// Keys match in any case, and a second setting of a text option replaces the first.
TEST_F(ParamTest, LaterTextReplacesEarlierOne)
{
    std::string first = "one";
    std::string second = "two";
    ASSERT_EQ(kestrad_param_set_option("PidFile", first.data()), 0);
    ASSERT_EQ(kestrad_param_set_option("PIDFILE", second.data()), 0);
    EXPECT_EQ(server_params.PidFile, "two");
}

// A crypt library without yescrypt, as on a system whose crypt never had it.
class crypt_without_yescrypt final : public passthrough_crypt {
public:
    // Refuses only a setting that asks for the "$y$" prefix, returning null as a crypt that lacks
    // the scheme would, and hands every other prefix to the pass-through crypt.
    const char* make_setting(const char* prefix, unsigned long cost, const char* random_bytes, int random_size,
                             char* output, int output_size) const override
    {
        if (std::string_view(prefix) == "$y$")
            return nullptr;
        return passthrough_crypt::make_setting(prefix, cost, random_bytes, random_size, output, output_size);
    }
};

// The cases run in order, so the refused YesCrypt leaves HASH_BCRYPT from the case before it in
// place, and the log repeats the value as the user spelled it.
TEST_F(ParamTest, AHashSchemeThatCryptCannotMakeIsRefused)
{
    const crypt_without_yescrypt crypt;
    const installed_seam<crypt_source> installed(crypt);
    struct Case {
        const char* value;
        int result;
        std::vector<std::string> log;
        hash_scheme stored;
    };
    const std::vector<Case> cases = {
        {"bcrypt", 0, {}, HASH_BCRYPT},
        {"YesCrypt", -1, {"param.c (249) Password hash YesCrypt is not supported by crypt"}, HASH_BCRYPT},
        {"sha512", 0, {}, HASH_SHA512},
        {"md5", 0, {}, HASH_MD5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::string value = c.value;
        log_capture log;
        EXPECT_EQ(kestrad_param_set_option("PasswordHash", value.data()), c.result);
        EXPECT_EQ(log.lines(), c.log);
        EXPECT_EQ(server_params.PasswordHash, c.stored);
    }
}

} // namespace
