#include "auth/crypt_check.h"

#include <new>
#include <string_view>

namespace {

class system_crypt final : public crypt_source {
public:
    const char* hash(const char* password, const char* setting, crypt_data* area) const override
    {
        return crypt_r(password, setting, area);
    }
};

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
