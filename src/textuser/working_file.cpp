#include "textuser/working_file.h"

#include <cerrno>
#include <cstring>
#include <string.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string directory_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string name_in_directory(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The largest process id the system hands out: a working file's name never carries a
// larger number, so a dated copy beside the file (users.20240101) is never taken for one.
#ifdef __linux__
constexpr unsigned long largest_pid = 4194304; // the kernel's upper bound for pid_max
#else
constexpr unsigned long largest_pid = 99999; // FreeBSD's PID_MAX
#endif

// A name this tool gives working files: the file's name, a dot and a process id, written
// as getpid() gives it (no leading zero).
bool is_leftover_name(std::string_view entry, std::string_view prefix)
{
    if (entry.size() <= prefix.size() || entry.substr(0, prefix.size()) != prefix)
        return false;
    const std::string_view number = entry.substr(prefix.size());
    if (number.size() > 7 || number.front() == '0' || number.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    return std::stoul(std::string(number)) <= largest_pid;
}

int sync_directory(const std::string& path)
{
    const unique_fd directory(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory || ::fsync(directory.get()) != 0)
        return errno;
    return 0;
}

} // namespace

std::string working_file_name(const std::string& target)
{
    return target + '.' + std::to_string(::getpid());
}

void remove_leftover_working_files(const std::string& target)
{
    const unique_dir directory(::opendir(directory_of(target).c_str()));
    if (!directory)
        return;
    const std::string prefix = name_in_directory(target) + '.';
    // A leftover that stays (a directory of that name, say) only matters if it bears this
    // run's name; then creating the working file fails and says so.
    while (const dirent* entry = ::readdir(directory.get())) {
        if (is_leftover_name(entry->d_name, prefix))
            ::unlinkat(::dirfd(directory.get()), entry->d_name, 0);
    }
}

working_file::working_file(std::string path) : path_(std::move(path))
{
    fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd_)
        error_ = errno;
    created_ = static_cast<bool>(fd_);
}

working_file::~working_file()
{
    // The buffer held lines of the file, every user's hash among them.
    explicit_bzero(buffer_, sizeof buffer_);
    fd_.reset();
    if (created_ && !committed_)
        ::unlink(path_.c_str());
}

bool working_file::fail(int error)
{
    if (error_ == 0)
        error_ = error;
    return false;
}

bool working_file::write_through(const char* data, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd_.get(), data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        data += written;
        length -= static_cast<std::size_t>(written);
        written_ += static_cast<std::size_t>(written);
    }
    start_writeback();
    return true;
}

void working_file::start_writeback()
{
#ifdef __linux__
    // The disk starts on the new file while the rest is still being copied, so the
    // final fsync waits for the last stretch only. A hint: fsync reports any error.
    if (written_ - handed_to_disk_ < writeback_stretch)
        return;
    ::sync_file_range(fd_.get(), static_cast<off_t>(handed_to_disk_), static_cast<off_t>(written_ - handed_to_disk_),
                      SYNC_FILE_RANGE_WRITE);
    handed_to_disk_ = written_;
#endif
}

bool working_file::flush()
{
    const std::size_t pending = used_;
    used_ = 0;
    return write_through(buffer_, pending);
}

bool working_file::write(std::string_view data)
{
    if (error_ != 0 || !fd_)
        return fail(EBADF);
    if (data.empty())
        return true;
    at_line_start_ = data.back() == '\n';
    // Small writes gather in the buffer; large ones go out as they are, without a copy.
    if (data.size() < capacity / 4 && used_ + data.size() <= capacity) {
        std::memcpy(buffer_ + used_, data.data(), data.size());
        used_ += data.size();
        return true;
    }
    return flush() && write_through(data.data(), data.size());
}

bool working_file::finish()
{
    if (error_ != 0 || !fd_)
        return fail(EBADF);
    if (!flush())
        return false;
    if (::fsync(fd_.get()) != 0)
        return fail(errno);
    // A failed close can mean the data never reached the file (network file systems).
    if (::close(fd_.release()) != 0)
        return fail(errno);
    return true;
}

bool working_file::commit(const std::string& target)
{
    if (error_ != 0 || fd_ || !created_)
        return fail(EBADF);
    if (::rename(path_.c_str(), target.c_str()) != 0)
        return fail(errno);
    committed_ = true;
    // The change is visible from here on; a directory that cannot be synced is reported
    // by the caller but does not make the change a failure.
    directory_error_ = sync_directory(target);
    return true;
}
