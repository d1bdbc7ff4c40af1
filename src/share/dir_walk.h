#pragma once
// How a path walk holds a directory open to look names up in it, and how it opens a
// directory by a whole path without following a link anywhere on the way. The platforms
// spell both differently; this is the one place that knows how.

#include <cerrno>
#include <fcntl.h>

#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#if defined(O_PATH)
// A handle only to look names up from. The open checks no right on the directory itself,
// neither to read nor to enter it; a name that is a symbolic link is refused, not followed.
inline constexpr int dir_walk_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#elif defined(O_SEARCH)
// Opened for searching alone, which is what entering a directory takes.
inline constexpr int dir_walk_flags = O_SEARCH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
#error "no open flag for a directory that is only searched"
#endif

// A descriptor of the directory that the absolute path names, opened with dir_walk_flags
// in one call that fails if any component of the path is a symbolic link; -1 otherwise.
// Where the system has no such call the answer is -1 with errno ENOSYS, and the caller
// opens the path one component at a time instead.
[[nodiscard]] inline int open_dir_without_links(const char* path) noexcept
{
#if defined(__linux__) && defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
    open_how how{};
    how.flags = dir_walk_flags;
    how.resolve = RESOLVE_NO_SYMLINKS;
    return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
#else
    static_cast<void>(path);
    errno = ENOSYS;
    return -1;
#endif
}

// Whether an open with dir_walk_flags failed because the name is a symbolic link or some
// other object that is not a directory. FreeBSD refuses a link with EMLINK.
[[nodiscard]] inline bool dir_walk_refused_non_directory(int error) noexcept
{
    return error == ENOTDIR || error == ELOOP || error == EMLINK;
}
