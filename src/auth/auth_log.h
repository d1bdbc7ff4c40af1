#pragma once
// The source names under which the authentication module's messages reach the system log.

inline constexpr const char* auth_log_source = "auth.c";
inline constexpr const char* pam_log_source = "pam.c";
