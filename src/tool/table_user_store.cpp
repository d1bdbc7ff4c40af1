/*
 * Converts a table operation's answer to a store_result; failed, and any value outside the listed
 * cases, becomes failed.
 */
#include "tool/table_user_store.h"

store_result store_result_of(table_result result) noexcept
{
    switch (result) {
    case table_result::done:
        return store_result::done;
    case table_result::taken:
        return store_result::exists;
    case table_result::absent:
        return store_result::missing;
    case table_result::failed:
        break;
    }
    return store_result::failed;
}
