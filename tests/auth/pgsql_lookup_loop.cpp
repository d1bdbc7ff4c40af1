// A long-running process as a server is one: it loads the "pgsql" method once, with the
// connection string it is given, and asks for one user's home at a steady pace until its
// standard input closes. Each answer is one line on standard output: the monotonic time
// in seconds and the home, or "(none)". The method logs as it would in a server.
//
//   pgsql_lookup_loop CONNINFO USER MILLISECONDS

#include "auth/auth.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

namespace {

// Whether standard input has closed; waits up to the pause for it.
bool closed_within(int milliseconds)
{
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, milliseconds) <= 0)
        return false;
    char byte;
    return read(STDIN_FILENO, &byte, 1) <= 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s CONNINFO USER MILLISECONDS\n", argv[0]);
        return 2;
    }
    const int pause = std::atoi(argv[3]);
    if (kestrad_auth_init_config("pgsql", argv[1]) != 0) {
        std::puts("init failed");
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    while (!closed_within(pause)) {
        const std::optional<std::string> home = kestrad_auth_get_home(argv[2]);
        const double now =
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        std::printf("%.3f %s\n", now, home ? home->c_str() : "(none)");
        std::fflush(stdout);
    }
    kestrad_auth_end();
    return 0;
}
