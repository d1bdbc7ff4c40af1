// The salt and the hash of the tool's add and edit.

#include "tool/password_hash.h"
#include "tool/salt.h"
#include "base/secret.h"

#include <gtest/gtest.h>

#include <string>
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
