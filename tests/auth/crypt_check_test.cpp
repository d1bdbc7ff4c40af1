// The password check on top of crypt, with crypt libraries that behave in ways this one
// does not.

#include "auth/crypt_check.h"
#include "auth/fake_accounts.h"
#include "auth/hashes.h"
#include "auth/passthrough_crypt.h"
#include "auth/text_backend.h"
#include "auth/unix_backend.h"
#include "support/installed_seam.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

// Some crypt libraries answer an empty setting with an empty hash, which equals an empty
// stored hash whatever the password.
class lenient_crypt final : public passthrough_crypt {
public:
    const char* hash(const char* password, const char* setting, crypt_data* area) const override
    {
        ++calls;
        if (*setting == '\0')
            return "";
        return crypt_r(password, setting, area);
    }
    mutable int calls = 0;
};

TEST(CryptCheck, AnEmptyStoredHashLetsNobodyIn)
{
    const lenient_crypt lenient;
    const installed_seam<crypt_source> installed(lenient);
    const std::string hash = make_hash("secret", "$1$");
    ASSERT_TRUE(crypt_matches("secret", hash.c_str()));
    ASSERT_GT(lenient.calls, 0) << "the check must go through the crypt seam";

    for (const char* password : {"", "secret", "anything"}) {
        SCOPED_TRACE(password);
        EXPECT_FALSE(crypt_matches(password, ""));
    }

    // Both back-ends that keep a hash refuse such an account.
    fake_accounts accounts;
    accounts.users["carol"] = {"", 1002, 100, "/home/carol", 0};
    ASSERT_EQ(unix_backend_init(nullptr), 0);
    EXPECT_EQ(unix_backend_check("carol", ""), -1);
    unix_backend_end();

    temp_dir dir;
    const std::string users = dir.write("users", "eve:staff:/home/eve:\n");
    ASSERT_EQ(text_backend_init(users.c_str()), 0);
    EXPECT_EQ(text_backend_check("eve", ""), -1);
    EXPECT_EQ(text_backend_check("eve", "x"), -1);
    text_backend_end();
}

// A failure token of crypt never passes for a hash, not even for a stored "*".
TEST(CryptCheck, AFailureTokenIsNoHash)
{
    EXPECT_EQ(crypt_with_setting("pw", "*"), std::nullopt);
    EXPECT_FALSE(crypt_matches("pw", "*"));
    EXPECT_FALSE(crypt_matches("pw", "*0"));
}

} // namespace
