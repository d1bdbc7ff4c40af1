#pragma once
// Sets a login up the way the server does at every login: the anonymous mapping, the real
// user, the home directory, the mode, the rates, the chroot directory and, in SMB mode,
// the granted shares, all recorded in login_state.

#include <optional>
#include <string>

// What the set-up found besides what login_state records.
struct login_setup {
    std::string real_user;             // the account the login runs as
    std::string home;                  // the home directory
    std::optional<std::string> chroot; // the directory the login is confined to, when chrooted
};

inline constexpr int LOGIN_READY = 0;
inline constexpr int LOGIN_NO_SUCH_USER = -1;
inline constexpr int LOGIN_OUT_OF_MEMORY = -2;

// Fills login_state (and `setup`) for a login under the name, with the configuration that
// the last load read. LOGIN_READY; LOGIN_NO_SUCH_USER when the selected method does not know
// the user (nothing but the login's name and anonymous mapping is recorded then);
// LOGIN_OUT_OF_MEMORY when the chroot path or the share list could not be made. The share
// list stays in login_state until the caller releases it.
[[nodiscard]] int kestrad_login_setup(const char* name, login_setup* setup);
