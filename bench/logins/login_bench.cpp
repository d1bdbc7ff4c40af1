// Logins per second through the library, as one long-running server process makes them: the
// method is selected and initialised once, then each login checks a password and asks for
// the user's home directory, for users picked at random among user0000000, user0000001, ...
//
//   login_bench METHOD CONFIG USERS SECONDS
//
// prints one line: the logins made, the seconds they took, and the logins per second. The
// users' hashes need not match the password: a refused check costs what an accepted one
// does (the lookup and one crypt), and the home directory is asked for either way.

#include "auth/auth.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s METHOD CONFIG USERS SECONDS\n", argv[0]);
        return 2;
    }
    const long users = std::atol(argv[3]);
    const double seconds = std::atof(argv[4]);
    if (users <= 0 || seconds <= 0) {
        std::fprintf(stderr, "%s: USERS and SECONDS must be positive\n", argv[0]);
        return 2;
    }
    if (kestrad_auth_init_config(argv[1], argv[2]) != 0) {
        std::fprintf(stderr, "%s: the method %s did not initialise (see the system log)\n", argv[0], argv[1]);
        return 1;
    }
    std::mt19937_64 random(20261212);
    std::uniform_int_distribution<long> pick(0, users - 1);
    char name[32];
    long logins = 0;
    long unknown = 0;
    using clock = std::chrono::steady_clock;
    const clock::time_point start = clock::now();
    const clock::time_point end = start + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
    clock::time_point now = start;
    while (now < end) {
        std::snprintf(name, sizeof name, "user%07ld", pick(random));
        (void)kestrad_auth_check(name, "password");
        if (!kestrad_auth_get_home(name))
            ++unknown;
        ++logins;
        now = clock::now();
    }
    const double took = std::chrono::duration<double>(now - start).count();
    kestrad_auth_end();
    // A user who was not found means that the store does not hold what the run expects.
    if (unknown != 0) {
        std::fprintf(stderr, "%s: %ld of %ld users were not found\n", argv[0], unknown, logins);
        return 1;
    }
    std::printf("%ld logins in %.2f s: %.1f logins/s\n", logins, took, logins / took);
    return 0;
}
