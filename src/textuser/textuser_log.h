#pragma once
// What the text user database reports to the system log, and under which source name.

#include <cstddef>
#include <string>

inline constexpr const char* textuser_log_source = "textuser.c";

// A file that the rewrite needs (its working file or its lock) could not be opened.
void log_rewrite_open_failure(const std::string& name, int error);
// Someone else held the lock all the time the rewrite was willing to wait.
void log_lock_held(const std::string& lock_path, int seconds);
// Reading the old file, writing the new one or putting it in place failed.
void log_rewrite_failure(const char* path, int error);
// The record handed to the rewrite cannot be written as one line of the file.
void log_record_incomplete(const char* path);
void log_record_splits(const char* path);
void log_record_too_long(const char* path, std::size_t length, std::size_t longest);
