#pragma once
// The system's account databases, behind a seam so that tests can serve accounts of their
// own. Where the platform keeps the password hash and the expiry apart from the password
// database, the system source reads them from there.

#include "base/secret.h"
#include "base/seam.h"

#include <ctime>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct account_entry {
    uid_t uid = 0;
    gid_t gid = 0;
    std::optional<std::string> home; // absent when the database gives none
};

// What a password check needs beyond the entry.
struct account_credentials {
    secret hash;
    time_t expire = 0; // seconds since the epoch; 0 never expires
};

struct group_entry {
    gid_t gid = 0;
    std::vector<std::string> members;
};

class account_source {
public:
    virtual ~account_source() = default;
    // Absent when the database does not know the name. May throw std::bad_alloc.
    virtual std::optional<account_entry> find_user(const char* name) const = 0;
    virtual std::optional<account_credentials> find_credentials(const char* name) const = 0;
    virtual std::optional<group_entry> find_group(const char* name) const = 0;
};

using account_seam = seam<account_source>;
template <>
const account_source& seam<account_source>::system() noexcept;
