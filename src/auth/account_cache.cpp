/*
 * Keeps one user's name, home, uid and gid, and answers group and home questions from them when
 * that user is asked about; otherwise it asks the account seam. Every method is noexcept: running
 * out of memory gives an absent string, 0 or nullopt instead of an exception. After clear, -1 in
 * uid and gid means no id is held.
 */
#include "auth/account_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Turns std::bad_alloc into an absent copy.
std::optional<std::string> copy_of(const char* text) noexcept
{
    try {
        return std::string(text);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<std::string> copy_of(const std::optional<std::string>& text) noexcept
{
    if (!text)
        return std::nullopt;
    return copy_of(text->c_str());
}

} // namespace

void account_cache::clear() noexcept
{
    user_name.reset();
    home.reset();
    uid = static_cast<uid_t>(-1);
    gid = static_cast<gid_t>(-1);
}

void account_cache::fill(const char* user, const account_entry& entry) noexcept
{
    // If this copy fails, user_name is absent, holds matches nobody, and every question goes to
    // the account source.
    user_name = copy_of(user);
    home = copy_of(entry.home);
    uid = entry.uid;
    gid = entry.gid;
}

bool account_cache::holds(const char* user) const noexcept
{
    return user_name && std::strcmp(user_name->c_str(), user) == 0;
}

int account_cache::is_group_member(const char* user, const char* group) const noexcept
{
    if (user == nullptr || group == nullptr)
        return 0;
    try {
        gid_t primary = gid;
        // The held gid is used only for the held user, and only when it is not the cleared value
        // -1.
        if (!holds(user) || gid == static_cast<gid_t>(-1)) {
            const auto entry = account_seam::current().find_user(user);
            if (!entry)
                return 0;
            primary = entry->gid;
        }
        const auto found = account_seam::current().find_group(group);
        if (!found)
            return 0;
        // The primary group counts even when the group's member list omits the user: a user with
        // gid 100 is a member of group 100 with no members listed.
        if (primary == found->gid)
            return 1;
        return std::find(found->members.begin(), found->members.end(), user) != found->members.end() ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

std::optional<std::string> account_cache::get_home(const char* user) const noexcept
{
    if (user == nullptr)
        return std::nullopt;
    // A held user whose home was absent or failed to copy is still looked up in the account
    // source.
    if (holds(user) && home)
        return copy_of(home);
    try {
        const auto entry = account_seam::current().find_user(user);
        if (!entry)
            return std::nullopt;
        return copy_of(entry->home);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}
