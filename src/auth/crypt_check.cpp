#include "auth/crypt_check.h"

#include <array>
#include <cstring>
#include <new>
#include <string_view>
#include <unistd.h>

namespace {

class system_crypt final : public crypt_source {
public:
    const char* hash(const char* password, const char* setting, crypt_data* area) const override
    {
        return crypt_r(password, setting, area);
    }
    const char* make_setting(const char* prefix, unsigned long cost, const char* random_bytes, int random_size,
                             char* output, int output_size) const override
    {
        return crypt_gensalt_rn(prefix, cost, random_bytes, random_size, output, output_size);
    }
};

// Enough for the longest salt that bcrypt, SHA-512 and yescrypt settings take by default.
constexpr std::size_t salt_bytes = 16;

} // namespace

template <>
const crypt_source& seam<crypt_source>::system() noexcept
{
    static const system_crypt crypt;
    return crypt;
}

std::optional<secret> crypt_with_setting(const char* password, const char* setting)
{
    // crypt's work area holds material derived from the password, so it lives in a secret;
    // zero-filled, as crypt_r requires of a fresh one.
    secret area = secret::zeroed(sizeof(crypt_data));
    const char* result = crypt_seam::current().hash(password, setting, reinterpret_cast<crypt_data*>(area.data()));
    if (result == nullptr || result[0] == '*')
        return std::nullopt;
    return secret(result);
}

bool crypt_matches(const char* password, const char* stored_hash) noexcept
{
    // An empty hash would otherwise let any password through on some crypt versions.
    if (password == nullptr || stored_hash == nullptr || *stored_hash == '\0')
        return false;
    try {
        const std::optional<secret> result = crypt_with_setting(password, stored_hash);
        return result && *result == std::string_view(stored_hash);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::optional<std::string> crypt_new_setting(const char* prefix, unsigned long cost)
{
    // The system's random source, never random(): a salt that can be guessed from the clock
    // or repeats across runs gives away which users share a password.
    std::array<char, salt_bytes> random_bytes{};
    if (getentropy(random_bytes.data(), random_bytes.size()) != 0)
        return std::nullopt;
    char output[CRYPT_GENSALT_OUTPUT_SIZE] = {};
    const char* setting = crypt_seam::current().make_setting(prefix, cost, random_bytes.data(),
                                                             static_cast<int>(random_bytes.size()), output,
                                                             static_cast<int>(sizeof output));
    // A failure token starts with '*'; a setting for another scheme is no setting for this one.
    if (setting == nullptr || std::strncmp(setting, prefix, std::strlen(prefix)) != 0)
        return std::nullopt;
    return std::string(setting);
}
