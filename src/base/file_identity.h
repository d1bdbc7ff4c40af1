#pragma once
// Which file a path led to, and in what state: two identities that compare equal are the
// same file, unchanged as far as the file system can tell. A rename over the path gives
// another inode; a write or a change of status moves the change time.

#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

struct file_identity {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    timespec changed;

    friend bool operator==(const file_identity& a, const file_identity& b) noexcept;
};

// The identity of the file open on the descriptor; none when its status cannot be read.
[[nodiscard]] std::optional<file_identity> identity_of_descriptor(int fd) noexcept;
// The identity of the file the path leads to, following links as open does; none when
// its status cannot be read.
[[nodiscard]] std::optional<file_identity> identity_of_path(const char* path) noexcept;
