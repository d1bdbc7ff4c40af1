/*
 * Loads the configuration in stages and undoes all of it on any failure. load_stages reads the
 * file through kestrad_param_set_option and reads the share sections when SMB mode can apply. It
 * then checks the time-outs, starts the authentication method and sizes the per-IP connection
 * table, and each of these stages relies on the record the read filled. After any failed stage,
 * kestrad_param_load calls kestrad_param_free. A failed load therefore leaves the record at its
 * member defaults, not at the values kestrad_param_init set.
 */
#include "config/param.h"

#include "auth/auth.h"
#include "base/log.h"
#include "config/config_log.h"
#include "config/misc.h"
#include "config/param_table.h"
#include "limits/ipconn.h"
#include "share/share.h"

namespace {

// SMB mode applies to somebody when it is the default, or when the exception list
// turns some users of the normal default into SMB users.
bool smb_mode_can_apply()
{
    return server_params.DefaultMode == MODE_SMB ||
           (server_params.DefaultMode == MODE_NORMAL && server_params.ExceptionList.has_value());
}

int read_shares()
{
    if (!server_params.ShareConfPath) {
        log_error(param_log_source, 300, "Enable SMB mode but failed to find samba config file.");
        return -1;
    }
    if (kestrad_share_read_conf(server_params.ShareConfPath->c_str(), &share_confs) != 0) {
        log_error(param_log_source, 303, "Failed to enumerate shares");
        return -1;
    }
    return 0;
}

int select_auth_method()
{
    // Without VirtualUserMapping, the pam method is started with no configuration. With it, both
    // the method and its configuration must be set.
    if (!server_params.VirtualUserMapping)
        return kestrad_auth_init_config("pam", nullptr) == 0 ? 0 : -1;
    if (!server_params.VirtualUserAuthMethod || !server_params.VirtualUserAuthConfig) {
        log_error(param_log_source, 319,
                  "VirtualUserMapping is set. But There is no VirtualUserAuthMethod or VirtualUserAuthConfig");
        return -1;
    }
    return kestrad_auth_init_config(server_params.VirtualUserAuthMethod->c_str(),
                                    server_params.VirtualUserAuthConfig->c_str()) == 0
               ? 0
               : -1;
}

int load_stages(const char* path)
{
    if (path == nullptr) {
        log_error(param_log_source, 286, "Please specify the config file");
        return -1;
    }
    if (kestrad_read_conf(path, kestrad_param_set_option) != 0) {
        log_error(param_log_source, 291, "Failed to parse %s", path);
        return -1;
    }
    if (smb_mode_can_apply() && read_shares() != 0)
        return -1;
    // Checked after the read, so a file that sets TimeOut to 8000 but leaves MaxTimeOut at the
    // 7200 that kestrad_param_init sets fails.
    if (server_params.TimeOut > server_params.MaxTimeOut) {
        log_error(param_log_source, 311, "The MaxTimeOut should be bigger than TimeOut.");
        return -1;
    }
    if (select_auth_method() != 0)
        return -1;
    // Only logged: the load still succeeds, and CharsetEncoding stays set.
    if (server_params.CharsetEncoding)
        log_error(param_log_source, 357, "iconv is not supported. Disable CharsetEncoding.");
    // The table is built only when both limits are nonzero, and it is sized by MaxConnection.
    if (server_params.MaxConnection != 0 && server_params.MaxConnectionPerIP != 0 &&
        kestrad_ipconn_alloc(server_params.MaxConnection) != 0) {
        log_error(param_log_source, 363, "Failed to alloc space for max connection per ip table.");
        return -1;
    }
    return 0;
}

} // namespace

int kestrad_param_load(const char* path)
{
    if (load_stages(path) == 0)
        return 0;
    kestrad_param_free();
    return -1;
}

void kestrad_param_free()
{
    // The walk stops at the row without a name. Text fields are reset and per-user lists emptied
    // before the whole record is reassigned.
    for (const param_entry& row : param_table) {
        if (row.name == nullptr)
            break;
        if (auto text = std::get_if<param_text server_param_record::*>(&row.target))
            (server_params.**text).reset();
        else if (auto list = std::get_if<user_option_list server_param_record::*>(&row.target))
            (server_params.**list).clear();
    }
    kestrad_share_free_conf(&share_confs);
    server_params = server_param_record{};
    kestrad_auth_end();
    kestrad_ipconn_free();
}
