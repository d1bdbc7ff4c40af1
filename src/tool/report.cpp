/*
 * Prints what a login of the named user would look like on the server. It shows the authentication
 * method, then runs the server's own login setup, which fills a setup record and the shared
 * login_state, and prints from both. print_user_status runs the report and then frees the share
 * list that the setup left in login_state, whether or not the report succeeded.
 */
#include "tool/report.h"

#include "config/param.h"
#include "login/login_setup.h"
#include "login/login_state.h"

#include <cstdio>
#include <cstdint>

namespace {

void print_rate(const char* label, int64_t rate)
{
    // The rate is in bytes per second and is printed in whole KB by integer division, so 1536
    // prints as 1 KB/s; a rate of 0 is marked unlimited.
    std::printf("%s: %lld KB/s %s\n", label, static_cast<long long>(rate / 1024), rate == 0 ? "(unlimited)" : "");
}

void print_shares()
{
    std::printf("Mode               : smb\n");
    std::printf("Available shares   :\n");
    // The share flags are refusals, so each prints inverted: a share with no_list set shows List
    // files as No.
    for (const user_share& share : login_state.shares) {
        std::printf("    [%s]\n", share.name.c_str());
        std::printf("        Path        : %s\n", share.path.c_str());
        std::printf("        Writeable   : %s\n", share.writeable ? "Yes" : "No");
        std::printf("        Browseable  : %s\n", share.browseable ? "Yes" : "No");
        std::printf("        List files  : %s\n", share.no_list ? "No" : "Yes");
        std::printf("        Download    : %s\n", share.no_download ? "No" : "Yes");
        std::printf("        Modify data : %s\n", share.no_modify ? "No" : "Yes");
    }
}

// Sets the login up the way the server does and prints it; -1 when the user does not
// exist or memory ran out.
int report(const char* name)
{
    std::printf("\n");
    if (server_params.VirtualUserMapping)
        std::printf("Authentication Method: %s\n\n", server_params.VirtualUserAuthMethod->c_str());
    else
        std::printf("Authentication Method: pam\n\n");

    login_setup setup;
    const int result = kestrad_login_setup(name, &setup);
    // The anonymous note is printed before the result is checked, so it appears even for a user
    // who does not exist.
    if (login_state.anonymous)
        std::printf("Anonymouse only. The user will be changed to [ftp].\n");
    if (result == LOGIN_NO_SUCH_USER) {
        std::printf("User [%s] does not exist.\n", name);
        return -1;
    }
    if (result != LOGIN_READY) {
        std::printf("Ran out of memory.");
        return -1;
    }

    std::printf("Login              : %s\n", name);
    std::printf("Real user          : %s\n", setup.real_user.c_str());
    std::printf("Home               : %s\n", setup.home.c_str());
    std::printf("Anonymous          : %s\n", login_state.anonymous ? "Yes" : "No");
    print_rate("Download bandwidth ", login_state.download_rate);
    print_rate("Upload bandwidth   ", login_state.upload_rate);
    if (login_state.chrooted)
        std::printf("Mode               : chrooted (%s)\n", setup.chroot->c_str());
    else if (login_state.smb_mode)
        print_shares();
    else
        std::printf("Mode               : normal\n");
    std::printf("\n");
    return 0;
}

} // namespace

int print_user_status(const char* name)
{
    const int result = report(name);
    // The report shows the shares once; a server would keep them for the session.
    kestrad_share_free_user_list(&login_state.shares);
    return result;
}
