#include "auth/text_backend.h"

#include "auth/virtual_user_cache.h"
#include "textuser/textuser.h"

#include <new>

namespace {

std::optional<std::string> user_file;

// Without a path nothing is ever found.
int look_up(const char* user, text_user* record)
{
    if (!user_file || user == nullptr) {
        kestrad_textuser_free(record);
        return -1;
    }
    return kestrad_textuser_get(user_file->c_str(), user, record);
}

virtual_user_cache cache(look_up);

} // namespace

int text_backend_init(const char* config)
{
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
    return cache.check(user, password);
}

void text_backend_end()
{
    user_file.reset();
    cache.clear();
}

int text_backend_is_group_member(const char* user, const char* group)
{
    return cache.is_group_member(user, group);
}

std::optional<std::string> text_backend_get_home(const char* user)
{
    return cache.get_home(user);
}
