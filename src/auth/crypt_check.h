#pragma once
// crypt, for the back-ends that keep a hash and for the tool that makes one.

#include "base/secret.h"
#include "base/seam.h"

#include <crypt.h>
#include <optional>
#include <string>

// The crypt library, behind a seam so that tests can stand in for its quirks.
class crypt_source {
public:
    virtual ~crypt_source() = default;
    // What crypt_r gives for the password with the setting, computed in the work area.
    virtual const char* hash(const char* password, const char* setting, crypt_data* area) const = 0;
    // What crypt_gensalt_rn gives: a setting for the scheme that the prefix names, at the
    // cost (0: the library's default), salted with the random bytes, written to output;
    // none when this crypt cannot make such a setting.
    virtual const char* make_setting(const char* prefix, unsigned long cost, const char* random_bytes,
                                     int random_size, char* output, int output_size) const = 0;
};

using crypt_seam = seam<crypt_source>;
template <>
const crypt_source& seam<crypt_source>::system() noexcept;

// What crypt gives for the password with the setting, computed in a work area that is
// wiped afterwards; none when crypt fails (no result, or a failure token starting with
// '*', which no valid hash does). May throw std::bad_alloc.
[[nodiscard]] std::optional<secret> crypt_with_setting(const char* password, const char* setting);

// True when hashing the password with the stored hash as setting gives that hash again,
// byte for byte. A missing password, an empty or malformed stored hash never match.
[[nodiscard]] bool crypt_matches(const char* password, const char* stored_hash) noexcept;

// A setting for a new hash of the scheme that the prefix names, at the cost, salted with
// fresh bytes of the system's random source; none when the random source fails or crypt
// cannot make the setting. May throw std::bad_alloc.
[[nodiscard]] std::optional<std::string> crypt_new_setting(const char* prefix, unsigned long cost);
