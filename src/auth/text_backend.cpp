#include "auth/text_backend.h"

#include "auth/text_lookup_memo.h"
#include "auth/virtual_user_cache.h"
#include "base/clock.h"
#include "textuser/textuser.h"

#include <new>

namespace {

std::optional<std::string> user_file;
// Answers repeated group and home queries for a user other than the cached one.
text_lookup_memo memo;

// A reading of the file, hash included; without a path nothing is ever found. The memo
// keeps the answer, never the hash that the record holds.
int look_up(const char* user, text_user* record)
{
    if (!user_file || user == nullptr) {
        kestrad_textuser_free(record);
        return -1;
    }
    timeval started{};
    const bool timed = clock_seam::current().time_of_day(&started) == 0;
    lookup_trace trace;
    const int result = textuser_get_traced(user_file->c_str(), user, record, &trace);
    if (timed)
        memo.remember(user, result == 0 ? record : nullptr, std::move(trace), started);
    else
        memo.forget();
    return result;
}

// A group or home question: answered by the memo while the file is unchanged, without a
// hash; by a reading of the file otherwise.
int query(const char* user, text_user* record)
{
    const lookup_answer* known = user_file && user != nullptr ? memo.recall(user_file->c_str(), user) : nullptr;
    if (known == nullptr)
        return look_up(user, record);
    kestrad_textuser_free(record);
    if (!*known)
        return -1;
    try {
        record->name = user;
        record->group = (*known)->group;
        record->home = (*known)->home;
        return 0;
    } catch (const std::bad_alloc&) {
        kestrad_textuser_free(record);
        return look_up(user, record);
    }
}

virtual_user_cache cache(look_up, query);

} // namespace

int text_backend_init(const char* config)
{
    memo.forget();
    if (config == nullptr)
        return -1;
    try {
        user_file = config;
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

int text_backend_check(const char* user, const char* password)
{
    // Always a reading of the file: the memo has no hash to check against.
    return cache.check(user, password);
}

void text_backend_end()
{
    user_file.reset();
    cache.clear();
    memo.forget();
}

int text_backend_is_group_member(const char* user, const char* group)
{
    return cache.is_group_member(user, group);
}

std::optional<std::string> text_backend_get_home(const char* user)
{
    return cache.get_home(user);
}
