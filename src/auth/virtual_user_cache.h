#pragma once
// The virtual user whom the last password check looked up, kept without the hash, so
// that the group and home questions that follow a login need no second lookup. Shared
// by the back-ends whose users have the four fields of a text user line.

#include "textuser/textuser.h"

#include <optional>
#include <string>

// Fills the record and gives 0 when the user was found; -1 with the record empty otherwise.
using virtual_user_lookup = int (*)(const char* user, text_user* record);

class virtual_user_cache {
public:
    // `lookup` reads the user afresh, hash included, for a check; `query`, when given,
    // answers the group and home questions about other users and may leave the hash out.
    explicit virtual_user_cache(virtual_user_lookup lookup, virtual_user_lookup query = nullptr)
        : lookup_(lookup), query_(query != nullptr ? query : lookup)
    {
    }
    virtual_user_cache(const virtual_user_cache&) = delete;
    virtual_user_cache& operator=(const virtual_user_cache&) = delete;

    // Looks the user up afresh and keeps name, group and home whatever the answer; the
    // stored hash is wiped before this returns. 0 accepted; -1 refused or not found.
    int check(const char* user, const char* password);
    void clear();
    // Answered from the cache for the cached user, from a lookup of their own for others.
    int is_group_member(const char* user, const char* group) const;
    std::optional<std::string> get_home(const char* user) const;

    const text_user& cached() const { return cached_; }

private:
    bool holds(const char* user) const { return cached_.name && *cached_.name == user; }

    virtual_user_lookup lookup_;
    virtual_user_lookup query_;
    text_user cached_;
};
