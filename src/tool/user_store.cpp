#include "tool/user_store.h"

#include "config/param.h"
#include "tool/mysql_user_store.h"
#include "tool/pgsql_user_store.h"
#include "tool/text_user_store.h"

#include <strings.h>

std::unique_ptr<user_store> configured_user_store()
{
    if (!server_params.VirtualUserAuthConfig)
        return nullptr;
    // The method's name picks the store whether or not VirtualUserMapping is set: the
    // same configuration then adds users where the servers look for them.
    const param_text& method = server_params.VirtualUserAuthMethod;
    if (method && strcasecmp(method->c_str(), "pgsql") == 0)
        return std::make_unique<pgsql_user_store>(*server_params.VirtualUserAuthConfig);
    if (method && strcasecmp(method->c_str(), "mysql") == 0)
        return std::make_unique<mysql_user_store>(*server_params.VirtualUserAuthConfig);
    return std::make_unique<text_user_store>(*server_params.VirtualUserAuthConfig);
}
