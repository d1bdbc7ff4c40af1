#pragma once
// How a path walk opens the directories it looks names up in, without following a link on
// the way. The platforms spell these differently; this is the one place that knows how.
// It is a seam, so that tests can count the walk's opens or take its one-call opens away.

#include "base/seam.h"
#include "base/unique_file.h"

#include <cerrno>
#include <fcntl.h>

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

// Every directory comes back opened with dir_walk_flags, or as no descriptor with errno set.
class dir_walk_source {
public:
    virtual ~dir_walk_source() = default;
    // The directory `name` inside `dir` (or AT_FDCWD); a name that is a link is refused.
    [[nodiscard]] virtual unique_fd open_dir(int dir, const char* name) const noexcept = 0;
    // The same, also refused with EACCES when the process may not enter the directory.
    [[nodiscard]] virtual unique_fd open_entered_dir(int dir, const char* name) const noexcept = 0;
    // The directory that an absolute path names, in one call that fails if any component
    // is a symbolic link. ENOSYS where the system has no such call.
    [[nodiscard]] virtual unique_fd open_dir_without_links(const char* path) const noexcept = 0;
    // The directory that a relative path names from `dir`, in one call that fails on every
    // symbolic link on the way (ELOOP) and on every way above `dir` (EXDEV); it may also
    // fail with EAGAIN when a rename elsewhere ran during a "..". ENOSYS where the system has
    // no such call, FreeBSD among them for now: its O_RESOLVE_BENEATH keeps a path below
    // the directory but follows the links beneath it, so it could serve only beside a way
    // to refuse those.
    [[nodiscard]] virtual unique_fd open_dir_beneath(int dir, const char* path) const noexcept = 0;
};

// The system's own opens; a test's stand-in may hand its calls on to these.
class system_dir_walk : public dir_walk_source {
public:
    unique_fd open_dir(int dir, const char* name) const noexcept override;
    unique_fd open_entered_dir(int dir, const char* name) const noexcept override;
    unique_fd open_dir_without_links(const char* path) const noexcept override;
    unique_fd open_dir_beneath(int dir, const char* path) const noexcept override;
};

using dir_walk_seam = seam<dir_walk_source>;
template <>
const dir_walk_source& seam<dir_walk_source>::system() noexcept;
