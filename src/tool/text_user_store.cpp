#include "tool/text_user_store.h"

namespace {

store_result result_of(int put)
{
    return put == 0 ? store_result::done : store_result::failed;
}

} // namespace

int text_user_store::find(const char* name, text_user& user) const
{
    return kestrad_textuser_get(path_.c_str(), name, &user);
}

store_result text_user_store::add(const text_user& user) const
{
    // The add itself checks again under the lock: the lookup before the prompts cannot
    // see a user that another administrator adds meanwhile.
    switch (kestrad_textuser_add(path_.c_str(), &user)) {
    case 0:
        return store_result::done;
    case 1:
        return store_result::exists;
    default:
        return store_result::failed;
    }
}

store_result text_user_store::replace(const char* name, const text_user& user) const
{
    return result_of(kestrad_textuser_put(path_.c_str(), name, &user));
}

store_result text_user_store::remove(const char* name) const
{
    return result_of(kestrad_textuser_put(path_.c_str(), name, nullptr));
}
