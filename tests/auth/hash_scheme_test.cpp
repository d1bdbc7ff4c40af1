// New password hashes: the scheme names, the settings that crypt makes for them, the
// hashes those give, and the probe that finds a scheme this system's crypt lacks.

#include "auth/crypt_check.h"
#include "auth/hash_scheme.h"
#include "auth/passthrough_crypt.h"
#include "auth/text_backend.h"
#include "support/installed_seam.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(HashScheme, NamesAreTheFourWordsInAnyCase)
{
    // Each word maps to the scheme it names, or to nothing; the cases show that only exact words
    // match, in any mix of case, so a trailing space, a digit suffix, an empty string and a null
    // pointer all find no scheme.
    struct Case {
        const char* word;
        std::optional<hash_scheme> scheme;
    };
    const std::vector<Case> cases = {
        {"md5", HASH_MD5},       {"MD5", HASH_MD5},         {"sha512", HASH_SHA512},
        {"ShA512", HASH_SHA512}, {"bcrypt", HASH_BCRYPT},   {"BCRYPT", HASH_BCRYPT},
        {"yescrypt", HASH_YESCRYPT}, {"YesCrypt", HASH_YESCRYPT},
        {"sha256", std::nullopt}, {"sha-512", std::nullopt}, {"blowfish", std::nullopt},
        {"des", std::nullopt},   {"md5 ", std::nullopt},    {"bcrypt12", std::nullopt},
        {"", std::nullopt},      {nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE needs a string, so the null case is labelled instead of passing the null
        // pointer on.
        SCOPED_TRACE(c.word != nullptr ? c.word : "(none)");
        EXPECT_EQ(hash_scheme_named(c.word), c.scheme);
    }
}

// The cost field of the setting that the crypt library makes for yescrypt by default.
std::string default_yescrypt_cost()
{
    const char bytes[16] = {};
    char output[CRYPT_GENSALT_OUTPUT_SIZE];
    // Asks the crypt library itself for a yescrypt setting with cost 0, so the expected cost is
    // whatever this system's library picks.
    const char* setting = crypt_gensalt_rn("$y$", 0, bytes, sizeof bytes, output, sizeof output);
    if (setting == nullptr)
        return "(none)";
    const std::string text = setting;
    // The cost runs from just after "$y$" to the next '$': for a setting "$y$abc$salt" that is
    // substr(3, 6 - 3), giving "abc".
    return text.substr(3, text.find('$', 3) - 3);
}

TEST(HashScheme, NewHashesHaveTheirFormAndCheck)
{
    // One salt character as a regex class, so "{16}" after it counts salt characters.
    const std::string salt = "[./0-9A-Za-z]";
    struct Case {
        hash_scheme scheme;
        std::string setting; // pattern of the whole setting
        std::string digest;  // pattern of what the hash adds to it
    };
    // MD5 is left out here because new_hash_setting gives it no setting; bcrypt's digest has no
    // leading '$' because its hash follows the 22 salt characters directly.
    const std::vector<Case> cases = {
        {HASH_SHA512, "\\$6\\$rounds=100000\\$" + salt + "{16}", "\\$" + salt + "{86}"},
        {HASH_BCRYPT, "\\$2b\\$12\\$" + salt + "{22}", salt + "{31}"},
        {HASH_YESCRYPT, "\\$y\\$" + default_yescrypt_cost() + "\\$" + salt + "{22}", "\\$" + salt + "{43}"},
    };
    // One directory for all cases: the users file is rewritten and read afresh for each scheme.
    temp_dir dir;
    const std::string users = dir.file("users");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        const std::optional<std::string> setting = new_hash_setting(c.scheme);
        ASSERT_TRUE(setting);
        EXPECT_TRUE(std::regex_match(*setting, std::regex(c.setting))) << *setting;

        const std::optional<secret> hash = crypt_with_setting("correct horse", setting->c_str());
        ASSERT_TRUE(hash);
        // Matching the setting's pattern followed by the digest's shows that the hash begins with
        // the setting it was made from.
        EXPECT_TRUE(std::regex_match(hash->c_str(), std::regex(c.setting + c.digest))) << hash->c_str();

        // The text back-end lets the user in with this password only.
        dir.write("users", "bob:staff:/home/bob:" + std::string(hash->c_str()) + "\n");
        ASSERT_EQ(text_backend_init(users.c_str()), 0);
        EXPECT_EQ(text_backend_check("bob", "correct horse"), 0);
        EXPECT_EQ(text_backend_check("bob", "correct horsf"), -1);
        EXPECT_EQ(text_backend_check("bob", ""), -1);
        // Ended before the next case, so the next init starts fresh with the rewritten file.
        text_backend_end();
    }
    // MD5's salt is the tool's own, from the clock: crypt makes none for it.
    EXPECT_EQ(new_hash_setting(HASH_MD5), std::nullopt);
}

TEST(HashScheme, SaltsNeverRepeatAndOweNothingToRandom)
{
    for (const hash_scheme scheme : {HASH_SHA512, HASH_BCRYPT, HASH_YESCRYPT}) {
        SCOPED_TRACE(scheme);
        std::set<std::string> settings;
        // Reseeding with the same value before every call means any dependence on random() would
        // make all 1000 settings equal and shrink the set to one.
        for (int i = 0; i < 1000; ++i) {
            // Salts drawn from random() would all be the same after the same seed.
            srandom(1);
            const std::optional<std::string> setting = new_hash_setting(scheme);
            ASSERT_TRUE(setting);
            settings.insert(*setting);
        }
        // The set size equals the call count only when every setting was different.
        EXPECT_EQ(settings.size(), 1000u);
    }
}

// Crypt libraries without yescrypt, each failing in its own way.
class no_yescrypt_setting final : public passthrough_crypt {
public:
    const char* make_setting(const char* prefix, unsigned long cost, const char* random_bytes, int random_size,
                             char* output, int output_size) const override
    {
        // Only the yescrypt prefix fails; every other scheme goes through to the real library,
        // which is what lets the probe tell the schemes apart.
        if (std::strcmp(prefix, "$y$") == 0)
            return nullptr;
        return passthrough_crypt::make_setting(prefix, cost, random_bytes, random_size, output, output_size);
    }
};

class yescrypt_setting_token final : public passthrough_crypt {
public:
    const char* make_setting(const char* prefix, unsigned long cost, const char* random_bytes, int random_size,
                             char* output, int output_size) const override
    {
        // A failure token is returned in place of a setting, so the probe must look at what comes
        // back, not only at whether it is null.
        if (std::strcmp(prefix, "$y$") == 0)
            return "*0";
        return passthrough_crypt::make_setting(prefix, cost, random_bytes, random_size, output, output_size);
    }
};

class yescrypt_hash_token final : public passthrough_crypt {
public:
    const char* hash(const char* password, const char* setting, crypt_data* area) const override
    {
        // The setting is matched by its first three characters, as a full yescrypt setting carries
        // cost and salt after "$y$".
        if (std::strncmp(setting, "$y$", 3) == 0)
            return "*0";
        return passthrough_crypt::hash(password, setting, area);
    }
};

// An older crypt takes a setting it does not know for a DES salt.
class yescrypt_falls_back_to_des final : public passthrough_crypt {
public:
    const char* hash(const char* password, const char* setting, crypt_data* area) const override
    {
        // Hashing with the two-character salt "y." gives a DES hash, which the probe must not
        // accept as yescrypt.
        if (std::strncmp(setting, "$y$", 3) == 0)
            return passthrough_crypt::hash(password, "y.", area);
        return passthrough_crypt::hash(password, setting, area);
    }
};

// Makes something of the right form that never checks.
class yescrypt_never_checks final : public passthrough_crypt {
public:
    const char* hash(const char* password, const char* setting, crypt_data* area) const override
    {
        if (std::strncmp(setting, "$y$", 3) != 0)
            return passthrough_crypt::hash(password, setting, area);
        // The counter makes each call's result different, so a hash made once never equals the
        // hash made again to check it.
        made_ = std::string(setting) + "$" + std::to_string(calls_++);
        return made_.c_str();
    }

private:
    // Mutable because hash is const; the returned pointer stays valid until the next call
    // overwrites it.
    mutable std::string made_;
    mutable int calls_ = 0;
};

TEST(HashScheme, TheProbeFindsASchemeThatCryptCannotMake)
{
    // With the system's own crypt installed, every scheme is expected to be available.
    for (const hash_scheme scheme : {HASH_MD5, HASH_SHA512, HASH_BCRYPT, HASH_YESCRYPT}) {
        SCOPED_TRACE(scheme);
        EXPECT_TRUE(hash_scheme_available(scheme));
    }

    const no_yescrypt_setting no_setting;
    const yescrypt_setting_token setting_token;
    const yescrypt_hash_token hash_token;
    const yescrypt_falls_back_to_des des;
    const yescrypt_never_checks never_checks;
    struct Case {
        const char* what;
        // A reference: the fakes declared above outlive the vector that refers to them.
        const crypt_source& crypt;
    };
    const std::vector<Case> cases = {
        {"no setting", no_setting},
        {"failure token for a setting", setting_token},
        {"failure token for a hash", hash_token},
        {"DES instead", des},
        {"hashes that never check", never_checks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const installed_seam<crypt_source> installed(c.crypt);
        // Each fake breaks only yescrypt, so the probe must fail for it while bcrypt and SHA-512
        // still pass.
        EXPECT_FALSE(hash_scheme_available(HASH_YESCRYPT));
        // The other schemes of the same crypt are there.
        EXPECT_TRUE(hash_scheme_available(HASH_BCRYPT));
        EXPECT_TRUE(hash_scheme_available(HASH_SHA512));
    }
    // These two fail already in make_setting, so no yescrypt setting can be made at all.
    for (const crypt_source* crypt : {static_cast<const crypt_source*>(&no_setting),
                                      static_cast<const crypt_source*>(&setting_token)}) {
        const installed_seam<crypt_source> installed(*crypt);
        EXPECT_EQ(new_hash_setting(HASH_YESCRYPT), std::nullopt);
    }
}

} // namespace
