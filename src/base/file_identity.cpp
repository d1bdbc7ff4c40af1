/*
 * Builds file identities from the status that stat or fstat reports and compares them field by
 * field; a status that cannot be read gives no identity.
 */
#include "base/file_identity.h"

namespace {

bool same_time(const timespec& a, const timespec& b) noexcept
{
    // timespec has no equality operator, so seconds and nanoseconds are compared one by one.
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// st_mtim and st_ctim are the POSIX names, which both Linux and FreeBSD give.
file_identity identity_of(const struct stat& status) noexcept
{
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

} // namespace

bool operator==(const file_identity& a, const file_identity& b) noexcept
{
    // All five fields must match; a different inode, size or either time makes the identities
    // differ.
    return a.device == b.device && a.inode == b.inode && a.size == b.size && same_time(a.modified, b.modified) &&
           same_time(a.changed, b.changed);
}

std::optional<file_identity> identity_of_descriptor(int fd) noexcept
{
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return std::nullopt;
    return identity_of(status);
}

std::optional<file_identity> identity_of_path(const char* path) noexcept
{
    struct stat status;
    // A null path gives no identity without calling stat.
    if (path == nullptr || ::stat(path, &status) != 0)
        return std::nullopt;
    return identity_of(status);
}
