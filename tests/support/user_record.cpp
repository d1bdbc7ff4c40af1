/*
 * Builds a text_user with all four fields set from the given strings.
 */
#include "support/user_record.h"

text_user record(const char* name, const char* group, const char* home, const char* hash)
{
    text_user user;
    user.name = name;
    user.group = group;
    user.home = home;
    user.hash = hash;
    return user;
}
