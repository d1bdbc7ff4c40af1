/*
 * Builds the setting for a new password hash. MD5-crypt's salt is assembled here from bits of the
 * time and of random(), and every other scheme is left to new_hash_setting.
 */
#include "tool/salt.h"

#include "base/clock.h"

#include <cstdlib>
#include <sys/time.h>

namespace {

const char salt_alphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

char salt_character(long value, int shift)
{
    // Takes the six bits of value that start at shift and picks that character of the 64-character
    // alphabet; the unsigned cast makes the shift fill with zeros for a negative value.
    return salt_alphabet[(static_cast<unsigned long>(value) >> shift) & 63];
}

} // namespace

std::string md5_salt(long seconds, long microseconds, long random_value)
{
    std::string salt = "$1$";
    for (const int shift : {0, 6, 12})
        salt += salt_character(microseconds, shift);
    for (const int shift : {0, 6})
        salt += salt_character(seconds, shift);
    for (const int shift : {0, 6, 12})
        salt += salt_character(random_value, shift);
    return salt;
}

std::string new_md5_salt()
{
    timeval now{};
    static_cast<void>(clock_seam::current().time_of_day(&now));
    return md5_salt(static_cast<long>(now.tv_sec), static_cast<long>(now.tv_usec), ::random());
}

std::optional<std::string> new_password_setting(hash_scheme scheme)
{
    if (scheme == HASH_MD5)
        return new_md5_salt();
    return new_hash_setting(scheme);
}
