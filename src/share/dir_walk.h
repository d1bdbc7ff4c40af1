#pragma once
// How a path walk holds a directory open to look names up in it, and how it opens one
// without following a link on the way. The platforms spell these differently; this is
// the one place that knows how.

#include "base/unique_file.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#if defined(__linux__)
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif
#include <sys/syscall.h>
#include <unistd.h>
#endif

#if defined(O_SEARCH) && !(defined(O_PATH) && O_SEARCH == O_PATH)
// Opened for searching alone. The open checks the right to search the directory, which
// is the right to enter it. (Some C libraries spell O_PATH as O_SEARCH; it checks nothing.)
inline constexpr int dir_walk_flags = O_SEARCH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
inline constexpr bool dir_walk_open_checks_entry = true;
#elif defined(O_PATH)
// A handle only to look names up from. The open checks no right on the directory itself,
// neither to read it nor to enter it: the first lookup inside it does.
inline constexpr int dir_walk_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
inline constexpr bool dir_walk_open_checks_entry = false;
#else
#error "no open flag for a directory that is only searched"
#endif
// With either flag, a name that is a symbolic link is refused rather than followed.

// Whether an open with dir_walk_flags failed because the name is a symbolic link or some
// other object that is not a directory. FreeBSD refuses a link with EMLINK.
[[nodiscard]] inline bool dir_walk_refused_non_directory(int error) noexcept
{
    return error == ENOTDIR || error == ELOOP || error == EMLINK;
}

#if defined(__linux__) && defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
inline int open_without_links(int dir, const char* path) noexcept
{
    open_how how{};
    how.flags = dir_walk_flags;
    how.resolve = RESOLVE_NO_SYMLINKS;
    return static_cast<int>(::syscall(SYS_openat2, dir, path, &how, sizeof how));
}
#endif

// The directory that the absolute path names, opened with dir_walk_flags in one call that
// fails if any component of the path is a symbolic link. Where the system has no such call
// the answer is no descriptor and errno ENOSYS; the caller then opens the path one
// component at a time.
[[nodiscard]] inline unique_fd open_dir_without_links(const char* path) noexcept
{
#if defined(__linux__) && defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
    return unique_fd(open_without_links(AT_FDCWD, path));
#else
    static_cast<void>(path);
    errno = ENOSYS;
    return unique_fd();
#endif
}

// The directory `name` inside `dir`, opened with dir_walk_flags and refused, with EACCES,
// when the process may not enter it.
[[nodiscard]] inline unique_fd open_entered_dir(int dir, const char* name) noexcept
{
    if constexpr (dir_walk_open_checks_entry)
        return unique_fd(::openat(dir, name, dir_walk_flags));
#if defined(__linux__) && defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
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
    unique_fd entered(open_without_links(dir, inside));
    if (entered || errno != ENOSYS)
        return entered;
#endif
    unique_fd opened(::openat(dir, name, dir_walk_flags));
    struct stat st;
    if (opened && ::fstatat(opened.get(), ".", &st, 0) != 0) {
        const int error = errno;
        opened.reset();
        errno = error;
    }
    return opened;
}
