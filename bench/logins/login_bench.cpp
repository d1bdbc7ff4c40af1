// One long-running process that logs users in as a server does: the method is loaded once,
// then each login is a password check and the home of the same user. It reads the names to
// log in (one a line) from NAMES, says "ready", waits for a line on standard input so that
// several processes start together, runs for SECONDS and prints "<logins> <seconds>".
// With "lookups" at the end each round is instead the home of a user who was not checked:
// one statement and no hash, the cost of the statement alone. Every login must succeed:
// a store that does not hold the users with that password ends the run (exit status 3).
// login_runs.py builds it and runs it.
//
//   login_bench METHOD CONFIG NAMES PASSWORD SECONDS [lookups]

#include "auth/auth.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: %s METHOD CONFIG NAMES PASSWORD SECONDS [lookups]\n", argv[0]);
        return 2;
    }
    const char* password = argv[4];
    const double seconds = std::atof(argv[5]);
    const bool lookups = argc == 7 && std::string(argv[6]) == "lookups";
    std::vector<std::string> names;
    std::ifstream source(argv[3]);
    for (std::string name; std::getline(source, name);)
        names.push_back(name);
    if (names.empty() || kestrad_auth_init_config(argv[1], argv[2]) != 0) {
        std::fprintf(stderr, "no names, or the method did not load\n");
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);

    const auto started = std::chrono::steady_clock::now();
    const auto until = started + std::chrono::duration<double>(seconds);
    long logins = 0;
    for (std::size_t next = 0; std::chrono::steady_clock::now() < until; next = (next + 1) % names.size()) {
        const char* name = names[next].c_str();
        // Every login must succeed, or the figure is not of logins.
        if ((!lookups && kestrad_auth_check(name, password) != 0) || !kestrad_auth_get_home(name)) {
            std::fprintf(stderr, "the login of %s failed\n", name);
            return 3;
        }
        ++logins;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%ld %.6f\n", logins, elapsed);
    kestrad_auth_end();
    return 0;
}
