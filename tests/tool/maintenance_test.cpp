// The salt and the hash of the tool's add and edit.

#include "tool/password_hash.h"
#include "tool/salt.h"
#include "base/secret.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <sys/time.h>
#include <vector>

namespace {

secret password_of(const std::string& text)
{
    secret password;
    for (const char c : text)
        password.push_back(c);
    return password;
}

TEST(MaintenanceSalt, TakesSixBitsPerCharacter)
{
    struct Case {
        long seconds, microseconds, random_value;
        const char* salt;
    };
    const std::vector<Case> cases = {
        {0, 0, 0, "$1$........"},
        // Microseconds 3,2,1 by six bits; seconds 5,4 (higher bits ignored); random 63,62,61.
        {(7L << 12) | (5 << 6) | 4, (3 << 12) | (2 << 6) | 1, (1L << 20) | (63 << 12) | (62 << 6) | 61,
         "$1$/0123xyz"},
        {63, 999999, 0x7fffffff, "$1$z6oz.zzz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.salt);
        EXPECT_EQ(md5_salt(c.seconds, c.microseconds, c.random_value), c.salt);
    }
    const std::string fresh = new_md5_salt();
    ASSERT_EQ(fresh.size(), 11u);
    EXPECT_EQ(fresh.substr(0, 3), "$1$");
    EXPECT_EQ(fresh.find_first_not_of("./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 3),
              std::string::npos);
}

TEST(MaintenanceSalt, EachSchemeGetsItsSetting)
{
    // MD5 keeps today's salt: the clock's seconds in the fourth and fifth characters and
    // one value of random() in the last three.
    srandom(7);
    timeval before{};
    gettimeofday(&before, nullptr);
    const std::optional<std::string> md5 = new_password_setting(HASH_MD5);
    timeval after{};
    gettimeofday(&after, nullptr);
    srandom(7);
    const long random_value = random();
    ASSERT_TRUE(md5);
    ASSERT_EQ(md5->size(), 11u);
    EXPECT_EQ(md5->substr(0, 3), "$1$");
    EXPECT_EQ(md5->substr(8), md5_salt(0, 0, random_value).substr(8));
    const std::string seconds = md5->substr(6, 2);
    EXPECT_TRUE(seconds == md5_salt(before.tv_sec, 0, 0).substr(6, 2) ||
                seconds == md5_salt(after.tv_sec, 0, 0).substr(6, 2))
        << *md5;

    struct Case {
        hash_scheme scheme;
        const char* start;
    };
    const std::vector<Case> cases = {
        {HASH_SHA512, "$6$rounds=100000$"}, {HASH_BCRYPT, "$2b$12$"}, {HASH_YESCRYPT, "$y$"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        const std::optional<std::string> setting = new_password_setting(c.scheme);
        ASSERT_TRUE(setting);
        EXPECT_EQ(setting->substr(0, std::string(c.start).size()), c.start);
    }
}

TEST(MaintenanceHash, GivesTheMd5CryptHashOrNothing)
{
    // Expected values from an independent MD5-crypt implementation.
    EXPECT_EQ(hash_password(password_of("pw"), "$1$XBQ06bJo"), "$1$XBQ06bJo$Q1bFq2XDKwfDAsxWeDxZ3.");
    EXPECT_EQ(hash_password(password_of(""), "$1$........"), "$1$........$9rlgAhSf6RVXdB10k0d1g.");
    // crypt refuses this setting; its failure text must not pass for a hash.
    EXPECT_EQ(hash_password(password_of("pw"), "*"), std::nullopt);
    EXPECT_EQ(hash_password(password_of("pw"), "$1"), std::nullopt);
}

} // namespace
