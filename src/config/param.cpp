/*
 * Holds the process-wide parameter record and stores options one by one as the line reader hands
 * them over. kestrad_param_init fills the record with defaults. kestrad_param_set_option then
 * looks each key up in param_table, case-insensitively. It dispatches on the row's type to a
 * parser that writes the field through the member pointer the row holds. Unknown keys are logged
 * and skipped, while a bad value returns -1, which ends the read.
 */
#include "config/param.h"

#include "base/log.h"
#include "config/config_log.h"
#include "config/misc.h"
#include "config/param_table.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

server_param_record server_params;
share_conf_list share_confs;

// The option name is the field's name stringified, so a configuration key must spell the member
// name. The member pointer takes its type from the field. It must match the type that the row's
// parser reads with std::get, or std::get throws std::bad_variant_access.
#define ROW(option, type) param_entry{#option, type, &server_param_record::option}

const std::array<param_entry, param_option_count + 1> param_table = {{
    ROW(ChrootSet, PARAM_USER_LIST),
    ROW(MaxDownloadRate, PARAM_USER_LIST),
    ROW(MaxUploadRate, PARAM_USER_LIST),
    ROW(ServerName, PARAM_STRING),
    ROW(ListenOnAddress, PARAM_STRING),
    ROW(Port, PARAM_STRING),
    ROW(ForcePassiveIP, PARAM_STRING),
    ROW(ShareConfPath, PARAM_FILE),
    ROW(ExceptionList, PARAM_STRING),
    ROW(PidFile, PARAM_STRING),
    ROW(TransferLog, PARAM_STRING),
    ROW(NoLoginList, PARAM_STRING),
    ROW(VirtualUserMapping, PARAM_STRING),
    ROW(VirtualUserAuthMethod, PARAM_STRING),
    ROW(VirtualUserAuthConfig, PARAM_STRING),
    ROW(SSLCertFile, PARAM_FILE),
    ROW(SSLKeyFile, PARAM_FILE),
    ROW(CharsetEncoding, PARAM_STRING),
    ROW(DefaultMode, PARAM_MODE),
    ROW(SupportUTF8Client, PARAM_BOOL),
    ROW(UsingUTF8FileSystem, PARAM_BOOL),
    ROW(ShowProgramVersion, PARAM_BOOL),
    ROW(SecurityPolicy, PARAM_KEYWORD),
    ROW(EncryptionType, PARAM_KEYWORD),
    ROW(NormalUserMustSecure, PARAM_BOOL),
    ROW(AnonymDisableSecure, PARAM_BOOL),
    ROW(DebugMode, PARAM_BOOL),
    ROW(LogCommand, PARAM_BOOL),
    ROW(DoWtmpLog, PARAM_BOOL),
    ROW(RequireValidShell, PARAM_BOOL),
    ROW(RestrictedPorts, PARAM_BOOL),
    ROW(PassiveModePortRange, PARAM_RANGE),
    ROW(AnonymousLogin, PARAM_BOOL),
    ROW(AnonymousOnly, PARAM_BOOL),
    ROW(AnonymousReadOnly, PARAM_BOOL),
    ROW(EmptyPasswdLogin, PARAM_BOOL),
    ROW(ShowSymlinks, PARAM_BOOL),
    ROW(ShowDotFiles, PARAM_BOOL),
    ROW(DisableEPSV, PARAM_BOOL),
    ROW(Umask, PARAM_OCTAL),
    ROW(MaxConnection, PARAM_INT),
    ROW(MaxConnectionPerIP, PARAM_INT),
    ROW(TimeOut, PARAM_INT),
    ROW(MaxTimeOut, PARAM_INT),
    ROW(PasswordHash, PARAM_HASH),
    param_entry{nullptr, PARAM_STRING, param_target{}},
}};

#undef ROW

namespace {

// On memory failure the field is left empty instead of passing the error on, so initialisation
// cannot fail.
void set_default_text(param_text& field, const char* text)
{
    try {
        field = text;
    } catch (const std::bad_alloc&) {
        field.reset();
    }
}

const param_entry* find_row(const char* key)
{
    // The scan includes the final row, whose null name is skipped. The first case-insensitive
    // match wins.
    for (const param_entry& row : param_table) {
        if (row.name != nullptr && strcasecmp(row.name, key) == 0)
            return &row;
    }
    return nullptr;
}

int store_number(const param_entry& row, const char* value, int base, int line)
{
    // The low 32 bits are kept, as the field is a 32-bit signed number.
    const long parsed = std::strtol(value, nullptr, base);
    // strtol reads only a leading number and gives 0 when there is none. The casts keep the low 32
    // bits, so where long is 64 bits, 4294967297 stores 1, while 4294967296 stores 0 and fails.
    // With base 8, 022 stores 18.
    const auto stored = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(parsed)));
    server_params.*std::get<int32_t server_param_record::*>(row.target) = stored;
    // Zero, negative numbers and text with no leading number are rejected after the field has been
    // written.
    if (stored <= 0) {
        log_error(param_log_source, line, "bad number of config option %s", row.name);
        return -1;
    }
    return 0;
}

int store_text(const param_entry& row, const char* value)
{
    try {
        server_params.*std::get<param_text server_param_record::*>(row.target) = std::string(value);
    } catch (const std::bad_alloc&) {
        log_error(param_log_source, 201, "Ran out of memory.");
        return -1;
    }
    return 0;
}

int store_file(const param_entry& row, const char* value)
{
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file is accepted. A directory or a
    // missing path is refused with the same message.
    if (stat(value, &info) != 0 || !S_ISREG(info.st_mode)) {
        log_error(param_log_source, 191, "The option %s (%s) does not exist", row.name, value);
        return -1;
    }
    return store_text(row, value);
}

// Cuts the next word of blanks and tabs out of the value in place.
char* next_word(char*& cursor)
{
    while (is_blank(*cursor))
        ++cursor;
    if (*cursor == '\0')
        return nullptr;
    char* word = cursor;
    while (*cursor != '\0' && !is_blank(*cursor))
        ++cursor;
    if (*cursor != '\0')
        *cursor++ = '\0';
    return word;
}

int store_user_option(const param_entry& row, char* value)
{
    char* cursor = value;
    // The value needs at least two words separated by blanks or tabs: the user or '@' group, then
    // its setting. Words past the second are ignored. For "@staff /srv" the entry gets name @staff
    // and value /srv.
    const char* name = next_word(cursor);
    const char* option_value = name != nullptr ? next_word(cursor) : nullptr;
    if (option_value == nullptr) {
        log_error(param_log_source, 235, "bad syntax of config option %s", row.name);
        return -1;
    }
    try {
        auto& list = server_params.*std::get<user_option_list server_param_record::*>(row.target);
        // push_front puts each new line before the earlier ones, so the list runs newest first.
        list.push_front(user_option{name, option_value});
    } catch (const std::bad_alloc&) {
        log_error(param_log_source, 228, "Ran out of memory.");
        return -1;
    }
    return 0;
}

int32_t keyword_code(const param_entry& row, const char* value)
{
    const bool security = std::strcmp(row.name, "SecurityPolicy") == 0;
    const char* first = security ? "secure" : "ssl";
    const char* second = security ? "nosecure" : "tls";
    if (strcasecmp(value, first) == 0)
        return 1;
    if (strcasecmp(value, second) == 0)
        return 2;
    return 3;
}

int store_range(const char* value)
{
    unsigned low = 0;
    unsigned high = 0;
    // Both bounds must be read; the low one must be at least 1024, and the high one at most 65535
    // and not below the low one. So 50000-50100 is kept, while 1000-2000 and 3000-2000 are
    // refused.
    if (std::sscanf(value, "%u-%u", &low, &high) != 2 || low < 1024 || high > 65535 || low > high) {
        log_error(param_log_source, 181, "Bad port range %s", value);
        return -1;
    }
    server_params.PassiveModePortRange = port_range{low, high};
    return 0;
}

int store_hash_scheme(const param_entry& row, const char* value)
{
    const std::optional<hash_scheme> scheme = hash_scheme_named(value);
    if (!scheme) {
        log_error(param_log_source, 244, "Bad password hash %s", value);
        return -1;
    }
    // Found now rather than at the first add or edit, when a password has been typed.
    if (!hash_scheme_available(*scheme)) {
        log_error(param_log_source, 249, "Password hash %s is not supported by crypt", value);
        return -1;
    }
    server_params.*std::get<hash_scheme server_param_record::*>(row.target) = *scheme;
    return 0;
}

} // namespace

void kestrad_param_init()
{
    // The record is first reset to its member defaults, so values from an earlier load do not
    // survive.
    server_params = server_param_record{};
    char host[256] = {};
    // The buffer is zeroed and one byte less than its size is offered, so the last byte stays a
    // terminator even when the host name is cut.
    if (gethostname(host, sizeof host - 1) == 0)
        set_default_text(server_params.ServerName, host);
    else
        set_default_text(server_params.ServerName, "Unkown");
    set_default_text(server_params.Port, "ftp");
    server_params.Umask = 022;
    server_params.TimeOut = 900;
    server_params.MaxTimeOut = 7200;
    server_params.ShowProgramVersion = 1;
    server_params.DefaultMode = MODE_NORMAL;
    server_params.ShowDotFiles = 1;
    server_params.RequireValidShell = 1;
    server_params.RestrictedPorts = 1;
    set_default_text(server_params.NoLoginList, "500");
    server_params.AnonymousReadOnly = 1;
    server_params.SecurityPolicy = 2;
    server_params.EncryptionType = 3;
    set_default_text(server_params.SSLCertFile, "/usr/local/etc/kestrad/ssl.crt/server.crt");
    set_default_text(server_params.SSLKeyFile, "/usr/local/etc/kestrad/ssl.key/server.key");
    server_params.PasswordHash = HASH_MD5;
}

int kestrad_param_set_option(const char* key, char* value)
{
    const param_entry* row = find_row(key);
    // An unknown key returns 0, so the read continues past it.
    if (row == nullptr) {
        log_error(param_log_source, 153, "Skip unknown option %s", key);
        return 0;
    }
    switch (row->type) {
    case PARAM_INT:
        return store_number(*row, value, 10, 170);
    case PARAM_OCTAL:
        return store_number(*row, value, 8, 162);
    case PARAM_STRING:
        return store_text(*row, value);
    case PARAM_USER_LIST:
        return store_user_option(*row, value);
    case PARAM_BOOL:
        // Only yes, in any case, turns an option on; every other word turns it off.
        server_params.*std::get<int32_t server_param_record::*>(row->target) = strcasecmp(value, "yes") == 0 ? 1 : 0;
        return 0;
    case PARAM_MODE:
        // Only SMB, in any case, selects SMB mode; any other word selects the normal mode.
        server_params.*std::get<int32_t server_param_record::*>(row->target) =
            strcasecmp(value, "SMB") == 0 ? MODE_SMB : MODE_NORMAL;
        return 0;
    case PARAM_FILE:
        return store_file(*row, value);
    case PARAM_KEYWORD:
        server_params.*std::get<int32_t server_param_record::*>(row->target) = keyword_code(*row, value);
        return 0;
    case PARAM_RANGE:
        return store_range(value);
    case PARAM_HASH:
        return store_hash_scheme(*row, value);
    }
    // Reached only for a type value outside the enumerators.
    return 0;
}
