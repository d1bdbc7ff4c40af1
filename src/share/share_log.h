#pragma once
// The source name under which the share module's messages reach the system log.

inline constexpr const char* share_log_source = "share.c";
