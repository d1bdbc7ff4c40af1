#include "share/dir_walk.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>

#if defined(__linux__)
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif
#include <sys/syscall.h>
#include <unistd.h>
#endif

// Linux resolves a whole path in one call and can be told to refuse links on the way.
#if defined(__linux__) && defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS) && defined(RESOLVE_BENEATH) &&   \
    defined(RESOLVE_NO_MAGICLINKS)
#define KESTRAD_HAVE_OPENAT2 1
#endif

namespace {

#if defined(KESTRAD_HAVE_OPENAT2)
unique_fd open_resolving(int dir, const char* path, std::uint64_t resolve) noexcept
{
    open_how how{};
    how.flags = dir_walk_flags;
    how.resolve = resolve;
    return unique_fd(static_cast<int>(::syscall(SYS_openat2, dir, path, &how, sizeof how)));
}
#endif

} // namespace

unique_fd system_dir_walk::open_dir(int dir, const char* name) const noexcept
{
    return unique_fd(::openat(dir, name, dir_walk_flags));
}

unique_fd system_dir_walk::open_entered_dir(int dir, const char* name) const noexcept
{
    if constexpr (dir_walk_open_checks_entry)
        return system_dir_walk::open_dir(dir, name);
#if defined(KESTRAD_HAVE_OPENAT2)
    // Looking up "." inside the directory checks the right to enter it, in the same call;
    // no link is followed on the way.
    const size_t length = std::strlen(name);
    if (length > NAME_MAX) {
        errno = ENAMETOOLONG;
        return unique_fd();
    }
    char inside[NAME_MAX + 3];
    std::memcpy(inside, name, length + 1);
    inside[length] = '/';
    inside[length + 1] = '.';
    inside[length + 2] = '\0';
    unique_fd entered = open_resolving(dir, inside, RESOLVE_NO_SYMLINKS);
    if (entered || errno != ENOSYS)
        return entered;
#endif
    unique_fd opened = system_dir_walk::open_dir(dir, name);
    struct stat st;
    if (opened && ::fstatat(opened.get(), ".", &st, 0) != 0) {
        const int error = errno;
        opened.reset();
        errno = error;
    }
    return opened;
}

unique_fd system_dir_walk::open_dir_without_links(const char* path) const noexcept
{
#if defined(KESTRAD_HAVE_OPENAT2)
    return open_resolving(AT_FDCWD, path, RESOLVE_NO_SYMLINKS);
#else
    static_cast<void>(path);
    errno = ENOSYS;
    return unique_fd();
#endif
}

unique_fd system_dir_walk::open_dir_beneath(int dir, const char* path) const noexcept
{
#if defined(KESTRAD_HAVE_OPENAT2)
    return open_resolving(dir, path, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
#else
    // Here the walk goes name by name; see the interface for FreeBSD's O_RESOLVE_BENEATH.
    static_cast<void>(dir);
    static_cast<void>(path);
    errno = ENOSYS;
    return unique_fd();
#endif
}

template <>
const dir_walk_source& seam<dir_walk_source>::system() noexcept
{
    static const system_dir_walk walk;
    return walk;
}
