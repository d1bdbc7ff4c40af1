#pragma once
// The schemes that new password hashes are made with, as the option PasswordHash names
// them. Checking a password needs none of this: a stored hash is its own setting, so
// hashes of every scheme keep working whichever one new passwords get.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

enum hash_scheme : int32_t {
    HASH_MD5 = 0,      // "$1$", salted from the clock and random() as the tool always did
    HASH_SHA512 = 1,   // "$6$" with 100,000 rounds
    HASH_BCRYPT = 2,   // "$2b$" at cost 12
    HASH_YESCRYPT = 3, // "$y$" at the crypt library's default cost
};

// bcrypt reads no further than this many bytes of a password.
inline constexpr std::size_t bcrypt_password_limit = 72;

// The scheme that a word names ("md5", "sha512", "bcrypt", "yescrypt"), compared without
// regard to case; none for any other word.
[[nodiscard]] std::optional<hash_scheme> hash_scheme_named(const char* word) noexcept;

// True when this system's crypt makes hashes of the scheme and checks them, tried with one
// hash at the scheme's lowest cost. MD5 is taken as there: every crypt has it.
[[nodiscard]] bool hash_scheme_available(hash_scheme scheme) noexcept;

// A setting for a new SHA-512, bcrypt or yescrypt hash at the cost that new hashes use,
// salted from the system's random source; none for MD5, whose salt the tool builds, and
// when no setting can be made. May throw std::bad_alloc.
[[nodiscard]] std::optional<std::string> new_hash_setting(hash_scheme scheme);
