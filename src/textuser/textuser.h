#pragma once
// The text file of virtual users: one "name:group:home:hash" line per user.

#include "base/secret.h"

#include <optional>
#include <string>

struct text_user {
    std::optional<std::string> name;
    std::optional<std::string> group;
    std::optional<std::string> home;
    std::optional<secret> hash; // wiped when it goes
};

// Fills the record from the first complete line of the user: 0 found, -1 otherwise
// (the record is then empty).
[[nodiscard]] int kestrad_textuser_get(const char* path, const char* name, text_user* user);
// Empties the record; safe on an empty record and more than once.
void kestrad_textuser_free(text_user* user);
// Replaces the user's line with the record, appends it, or (no record) removes the
// user's lines, by writing a new file and renaming it over the old one. 0 or -1; on -1
// the old file is as it was. Rewrites of one file take turns on PATH.lock, which stays;
// one that cannot have it within 10 seconds fails.
[[nodiscard]] int kestrad_textuser_put(const char* path, const char* name, const text_user* user);
// Adds the record's user unless the file, read under the same lock, already holds a line
// that the lookup finds for that name: 0 added, 1 already there (nothing changed), -1
// failure (the old file as it was).
[[nodiscard]] int kestrad_textuser_add(const char* path, const text_user* user);
