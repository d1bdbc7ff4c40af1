#pragma once
// The source names under which the configuration module's messages reach the system log.

inline constexpr const char* misc_log_source = "misc.c";
inline constexpr const char* param_log_source = "param.c";
