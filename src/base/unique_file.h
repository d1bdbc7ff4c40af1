/*
 * Stdio and directory streams are unique_ptr with deleters calling fclose and closedir;
 * descriptors get a move-only class where -1 means none held.
 */
#pragma once
// Owning handles for streams, directory streams and descriptors, so every way out of a function closes them.

#include <cstdio>
#include <dirent.h>
#include <memory>
#include <unistd.h>

struct file_closer {
    void operator()(FILE* stream) const noexcept { std::fclose(stream); }
};
using unique_file = std::unique_ptr<FILE, file_closer>;

inline unique_file open_file(const char* path, const char* mode)
{
    // A failed fopen gives an empty handle, so the caller tests it before use.
    return unique_file(std::fopen(path, mode));
}

struct dir_closer {
    void operator()(DIR* directory) const noexcept { ::closedir(directory); }
};
using unique_dir = std::unique_ptr<DIR, dir_closer>;

class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) noexcept : fd_(fd) {}
    // Moving sets the source to -1, so only one handle closes the descriptor.
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept
    {
        // A self-move would otherwise close the descriptor it keeps.
        if (this != &other)
            reset(other.release());
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() { reset(); }

    int get() const noexcept { return fd_; }
    // Descriptor 0 is valid, so only a negative value counts as empty.
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) noexcept
    {
        // The descriptor held now is closed before the new one is taken.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};
