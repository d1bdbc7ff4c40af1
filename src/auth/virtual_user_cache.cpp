#include "auth/virtual_user_cache.h"

#include "auth/crypt_check.h"

#include <new>

namespace {

// A record of its own for a user other than the cached one, released on every way out.
struct looked_up_user {
    text_user record;
    looked_up_user() = default;
    looked_up_user(const looked_up_user&) = delete;
    looked_up_user& operator=(const looked_up_user&) = delete;
    ~looked_up_user() { kestrad_textuser_free(&record); }
};

} // namespace

int virtual_user_cache::check(const char* user, const char* password)
{
    clear();
    if (user == nullptr || lookup_(user, &cached_) != 0)
        return -1;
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
    looked_up_user found;
    if (query_(user, &found.record) != 0)
        return 0;
    return found.record.group && *found.record.group == group ? 1 : 0;
}

std::optional<std::string> virtual_user_cache::get_home(const char* user) const
{
    if (user == nullptr)
        return std::nullopt;
    try {
        if (cached_.home && holds(user))
            return *cached_.home;
        looked_up_user found;
        if (query_(user, &found.record) != 0)
            return std::nullopt;
        return found.record.home;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}
