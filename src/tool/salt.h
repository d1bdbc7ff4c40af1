#pragma once
// The setting of a new password hash. MD5-crypt's is "$1$" and eight characters from the
// clock and random(), as it always was; the other schemes' come from crypt.

#include "auth/hash_scheme.h"

#include <optional>
#include <string>

// Built from the given time and random value, six bits per character.
std::string md5_salt(long seconds, long microseconds, long random_value);
// Built from the current time and one value of random().
std::string new_md5_salt();
// The setting for a new hash of the scheme; none when crypt cannot make one.
// May throw std::bad_alloc.
std::optional<std::string> new_password_setting(hash_scheme scheme);
