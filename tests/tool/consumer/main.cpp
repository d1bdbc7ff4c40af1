// A server of our own in miniature: it links the installed library, loads a configuration
// and sets a login up the way the server does at every login.

#include <kestrad/config/param.h>
#include <kestrad/login/login_setup.h>
#include <kestrad/login/login_state.h>

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s kestrad.conf user\n", argv[0]);
        return 2;
    }
    kestrad_param_init();
    if (kestrad_param_load(argv[1]) != 0) {
        std::printf("the configuration did not load\n");
        return 1;
    }
    login_setup setup;
    if (kestrad_login_setup(argv[2], &setup) != LOGIN_READY) {
        std::printf("no login for %s\n", argv[2]);
        return 1;
    }
    std::printf("%s runs as %s in %s at %lld bytes/s down, %s\n", login_state.login_name.c_str(),
                setup.real_user.c_str(), setup.home.c_str(), static_cast<long long>(login_state.download_rate),
                login_state.smb_mode ? "smb" : "normal");
    return 0;
}
