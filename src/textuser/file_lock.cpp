#include "textuser/file_lock.h"

#include "base/clock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace {

// The holder is asked again this often; a short pause keeps a waiting run from lagging
// far behind the moment the lock comes free.
constexpr long retry_microseconds = 100000;
constexpr int attempts = file_lock::wait_seconds * (1000000 / retry_microseconds);

} // namespace

file_lock::file_lock(const std::string& path)
{
    // A planted symbolic link must not make us create or lock a file elsewhere.
    unique_fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        error_ = errno;
        return;
    }
    // Anyone who can open the lock file can hold it for ever; waiting without a bound
    // would hang the tool without a word.
    for (int attempt = 0;; ++attempt) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            error_ = errno;
            return;
        }
        if (attempt == attempts) {
            error_ = errno;
            held_elsewhere_ = true;
            return;
        }
        timeval pause{0, retry_microseconds};
        static_cast<void>(clock_seam::current().sleep(&pause));
    }
    fd_ = std::move(fd);
}
