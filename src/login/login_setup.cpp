#include "login/login_setup.h"

#include "auth/account_source.h"
#include "auth/auth.h"
#include "config/lookups.h"
#include "config/param.h"
#include "login/login_state.h"

#include <cstring>
#include <new>

namespace {

const char* const anonymous_account = "ftp";

bool is_anonymous_candidate(const char* name)
{
    if (server_params.AnonymousOnly)
        return true;
    return server_params.AnonymousLogin &&
           (std::strcmp(name, "ftp") == 0 || std::strcmp(name, "anonymous") == 0);
}

// The chroot directory as the server would enter it: '~' and relative forms hang below the home.
std::string chroot_path(const std::string& directory, const std::string& home)
{
    if (!directory.empty() && directory[0] == '~')
        return home + "/" + directory.substr(1);
    if (!directory.empty() && directory[0] == '/')
        return directory;
    return home + "/" + directory;
}

// The anonymous account, when the login is mapped to it; its home stays absent when it
// has none or it could not be copied, which makes the login one that cannot be set up.
std::optional<account_entry> anonymous_mapping(const char* name) noexcept
{
    if (!is_anonymous_candidate(name))
        return std::nullopt;
    try {
        return account_seam::current().find_user(anonymous_account);
    } catch (const std::bad_alloc&) {
        // The account exists but its entry could not be read whole.
        return account_entry{};
    }
}

// Who the login is and where its home lies; false when the user does not exist.
// May throw std::bad_alloc.
bool find_user(const char* name, login_setup& setup)
{
    // An anonymous candidate becomes anonymous only while the anonymous account exists.
    if (std::optional<account_entry> anonymous = anonymous_mapping(name)) {
        login_state.anonymous = 1;
        login_state.login_name = anonymous_account;
        setup.real_user = anonymous_account;
        if (!anonymous->home)
            return false;
        setup.home = std::move(*anonymous->home);
        return true;
    }
    setup.real_user = server_params.VirtualUserMapping ? *server_params.VirtualUserMapping : std::string(name);
    login_state.login_name = std::string(name).substr(0, login_name_max);
    std::optional<std::string> home = kestrad_auth_get_home(login_state.login_name.c_str());
    if (!home)
        return false;
    setup.home = std::move(*home);
    return true;
}

// May throw std::bad_alloc.
int set_up(const char* name, login_setup& setup)
{
    if (!find_user(name, setup))
        return LOGIN_NO_SUCH_USER;

    const char* login = login_state.login_name.c_str();
    const char* exceptions = server_params.ExceptionList ? server_params.ExceptionList->c_str() : nullptr;
    login_state.smb_mode = kestrad_get_mode(server_params.DefaultMode, exceptions, login);
    login_state.upload_rate = kestrad_get_rate(&server_params.MaxUploadRate, login);
    login_state.download_rate = kestrad_get_rate(&server_params.MaxDownloadRate, login);

    if (login_state.anonymous && !login_state.smb_mode) {
        setup.chroot = chroot_path(setup.home, setup.home);
    } else if (const std::string* directory = kestrad_get_chroot(&server_params.ChrootSet, login)) {
        setup.chroot = chroot_path(*directory, setup.home);
    }
    if (setup.chroot) {
        // A chrooted login never sees the shares.
        login_state.chrooted = 1;
        login_state.smb_mode = 0;
    } else if (login_state.smb_mode && !share_confs.empty()) {
        if (kestrad_share_user_list(login, setup.home.c_str(), &share_confs, &login_state.shares) != 0)
            return LOGIN_OUT_OF_MEMORY;
    }
    return LOGIN_READY;
}

} // namespace

int kestrad_login_setup(const char* name, login_setup* setup)
{
    if (name == nullptr || setup == nullptr)
        return LOGIN_NO_SUCH_USER;
    try {
        return set_up(name, *setup);
    } catch (const std::bad_alloc&) {
        return LOGIN_OUT_OF_MEMORY;
    }
}
