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
    return result_of(kestrad_textuser_put(path_.c_str(), user.name->c_str(), &user));
}

store_result text_user_store::replace(const char* name, const text_user& user) const
{
    return result_of(kestrad_textuser_put(path_.c_str(), name, &user));
}

store_result text_user_store::remove(const char* name) const
{
    return result_of(kestrad_textuser_put(path_.c_str(), name, nullptr));
}
