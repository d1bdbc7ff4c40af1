/*
 * Holds the user found by the last check and answers group and home questions about that user from
 * the record, handing questions about anyone else to the query function.
 */
#include "auth/virtual_user_cache.h"

#include "auth/crypt_check.h"

#include <new>

int virtual_user_cache::check(const char* user, const char* password)
{
    // Emptied first, so a lookup that fails leaves nothing of an earlier user.
    clear();
    if (user == nullptr || lookup_(user, &cached_) != 0)
        return -1;
    // A record that came back without a hash is refused.
    const bool accepted = cached_.hash && crypt_matches(password, cached_.hash->c_str());
    // The hash is wiped as it goes.
    cached_.hash.reset();
    return accepted ? 0 : -1;
}

void virtual_user_cache::clear()
{
    kestrad_textuser_free(&cached_);
}

int virtual_user_cache::is_group_member(const char* user, const char* group) const
{
    if (user == nullptr || group == nullptr)
        return 0;
    if (cached_.group && holds(user))
        return *cached_.group == group ? 1 : 0;
    text_user found;
    // A user the query cannot find counts as no member.
    if (query_(user, &found) != 0)
        return 0;
    return found.group && *found.group == group ? 1 : 0;
}

std::optional<std::string> virtual_user_cache::get_home(const char* user) const
{
    if (user == nullptr)
        return std::nullopt;
    try {
        if (cached_.home && holds(user))
            return *cached_.home;
        text_user found;
        if (query_(user, &found) != 0)
            return std::nullopt;
        return found.home;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}
