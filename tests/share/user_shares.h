#pragma once
// Granted shares built by hand, and the resolver's answer as a value, for the tests of
// path resolution.

#include "share/share.h"

#include <climits>
#include <unistd.h>
#include <optional>
#include <string>
#include <vector>

// The process's working directory; empty when it cannot be read.
inline std::string working_directory()
{
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

inline std::optional<std::string> text_or_none(const char* text)
{
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

inline user_share share(const std::string& name, const std::string& path, int writeable)
{
    user_share entry;
    entry.name = name;
    entry.path = path;
    entry.writeable = writeable;
    return entry;
}

// A list in the order given.
inline user_share_list share_list(const std::vector<user_share>& entries)
{
    user_share_list list;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        list.push_front(*it);
    return list;
}
