#pragma once
// Line reader of the main configuration file and the text routines every file parser shares.

#include "base/text.h"

#include <optional>
#include <string>

using conf_callback = int (*)(const char* key, char* value);

// Reads the file line by line and hands each key and value to the callback.
// Returns 0 when every line was handled, -1 on the first failure.
[[nodiscard]] int kestrad_read_conf(const char* path, conf_callback callback);

// In-place trimming of white space ("C" locale isspace); returns the buffer passed in.
char* kestrad_trim(char* text);
// As kestrad_trim, then removes one pair of surrounding double or single quotes.
char* kestrad_trim_quotes(char* text);
// A new text with every double quote written twice; absent when memory runs out.
std::optional<std::string> kestrad_double_quotes(const char* text);

// 1 when an entry of the comma-separated list names the user, or a group of the user
// written as '@' and the group name; 0 otherwise.
[[nodiscard]] int kestrad_in_list(const char* user, const char* list);
