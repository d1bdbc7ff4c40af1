#include "auth/hash_scheme.h"

#include "auth/crypt_check.h"

#include <array>
#include <new>
#include <string_view>
#include <strings.h>

namespace {

struct scheme_row {
    const char* name;
    hash_scheme scheme;
    const char* prefix;       // none: the tool builds the setting itself
    unsigned long cost;       // of new hashes; 0 is the crypt library's default
    unsigned long probe_cost; // the lowest the scheme takes: every load probes, the server's too
};

constexpr std::array<scheme_row, 4> schemes = {{
    {"md5", HASH_MD5, nullptr, 0, 0},
    {"sha512", HASH_SHA512, "$6$", 100000, 1000},
    {"bcrypt", HASH_BCRYPT, "$2b$", 12, 4},
    {"yescrypt", HASH_YESCRYPT, "$y$", 0, 1},
}};

const scheme_row* row_of(hash_scheme scheme) noexcept
{
    for (const scheme_row& row : schemes) {
        if (row.scheme == scheme)
            return &row;
    }
    return nullptr;
}

} // namespace

std::optional<hash_scheme> hash_scheme_named(const char* word) noexcept
{
    if (word == nullptr)
        return std::nullopt;
    for (const scheme_row& row : schemes) {
        if (strcasecmp(row.name, word) == 0)
            return row.scheme;
    }
    return std::nullopt;
}

bool hash_scheme_available(hash_scheme scheme) noexcept
{
    const scheme_row* row = row_of(scheme);
    if (row == nullptr)
        return false;
    if (row->prefix == nullptr)
        return true;
    try {
        const std::optional<std::string> setting = crypt_new_setting(row->prefix, row->probe_cost);
        if (!setting)
            return false;
        // A crypt that does not know a scheme may fall back to another one instead of
        // failing; only a hash of the scheme itself, which checks, shows that it is there.
        const std::optional<secret> hash = crypt_with_setting("probe", setting->c_str());
        return hash && hash->view().starts_with(row->prefix) && crypt_matches("probe", hash->c_str());
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::optional<std::string> new_hash_setting(hash_scheme scheme)
{
    const scheme_row* row = row_of(scheme);
    if (row == nullptr || row->prefix == nullptr)
        return std::nullopt;
    return crypt_new_setting(row->prefix, row->cost);
}
