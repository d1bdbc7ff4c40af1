#include "tool/user_store.h"

#include "config/param.h"
#include "tool/text_user_store.h"

std::unique_ptr<user_store> configured_user_store()
{
    if (!server_params.VirtualUserAuthConfig)
        return nullptr;
    return std::make_unique<text_user_store>(*server_params.VirtualUserAuthConfig);
}
