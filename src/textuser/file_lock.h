#pragma once
// An exclusive lock held for the life of the object, on a lock file that is never
// replaced or removed.

#include "base/unique_file.h"

#include <string>

class file_lock {
public:
    // How long a rewrite waits for another holder before it gives up.
    static constexpr int wait_seconds = 10;

    // Opens (creating it when needed) and locks the file, waiting at most wait_seconds
    // for another holder to let go.
    explicit file_lock(const std::string& path);

    // Whether the lock is held; when not, either someone else held it all the while, or
    // error() tells why it could not be taken.
    bool held() const noexcept { return static_cast<bool>(fd_); }
    bool held_elsewhere() const noexcept { return held_elsewhere_; }
    int error() const noexcept { return error_; }

private:
    unique_fd fd_;
    int error_ = 0;
    bool held_elsewhere_ = false;
};
