/*
 * Checks a system account's password: each check empties the cache, reads the account entry and
 * credentials from the account source, compares the password through crypt, refuses an expired
 * account, and only after all of that fills the cache. Group and home questions are then answered
 * from that cache; init and end only empty it.
 */
#include "auth/unix_backend.h"

#include "auth/account_cache.h"
#include "auth/account_source.h"
#include "auth/crypt_check.h"
#include "base/clock.h"

#include <new>

namespace {

account_cache cache;

} // namespace

int unix_backend_init(const char*)
{
    cache.clear();
    return 0;
}

int unix_backend_check(const char* user, const char* password)
{
    // Emptied before anything else, so a refused check leaves no earlier user behind to answer
    // group or home questions.
    cache.clear();
    if (user == nullptr)
        return -1;
    try {
        const account_source& accounts = account_seam::current();
        const auto entry = accounts.find_user(user);
        if (!entry)
            return -1;
        const auto credentials = accounts.find_credentials(user);
        if (!credentials || !crypt_matches(password, credentials->hash.c_str()))
            return -1;
        // An expiry of 0 means none; an account whose expiry equals the current second is already
        // refused.
        if (credentials->expire != 0 && clock_seam::current().now() >= credentials->expire)
            return -1;
        cache.fill(user, *entry);
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

void unix_backend_end()
{
    cache.clear();
}

int unix_backend_is_group_member(const char* user, const char* group)
{
    return cache.is_group_member(user, group);
}

std::optional<std::string> unix_backend_get_home(const char* user)
{
    return cache.get_home(user);
}
