// The rewrite of the text user file: the one place that writes it.

#include "textuser/textuser.h"

#include "base/log.h"
#include "base/text.h"
#include "base/unique_file.h"
#include "textuser/file_lock.h"
#include "textuser/piece_reader.h"
#include "textuser/textuser_log.h"
#include "textuser/user_line.h"
#include "textuser/working_file.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool has(std::string_view field, std::string_view characters)
{
    return field.find_first_of(characters) != std::string_view::npos;
}

// A record is written as one line of four fields; anything that would split it into
// other lines or fields, or that a lookup would cut short, is refused rather than written.
bool is_writable(const char* path, const text_user& user)
{
    if (!user.name || !user.group || !user.home || !user.hash) {
        log_record_incomplete(path);
        return false;
    }
    constexpr std::string_view splits_field(":\n\0", 3);
    constexpr std::string_view splits_line("\n\0", 2);
    if (has(*user.name, splits_field) || has(*user.group, splits_field) || has(*user.home, splits_field) ||
        has(user.hash->view(), splits_line)) {
        log_record_splits(path);
        return false;
    }
    // The lookup reads at most 2047 characters of a line at a time; a longer record would
    // be found cut short, or not at all.
    const size_t length = user.name->size() + user.group->size() + user.home->size() + user.hash->size() + 3;
    const size_t longest = static_cast<size_t>(kestrad_line_size - 1);
    if (length > longest) {
        log_record_too_long(path, length, longest);
        return false;
    }
    return true;
}

// The new file is in place; if its directory entry could not be forced to the disk the
// change may not survive a power cut, which is logged, but it is made.
int report_directory_sync(const char* path, const working_file& work)
{
    if (work.directory_error() != 0)
        log_rewrite_failure(path, work.directory_error());
    return 0;
}

// The line holds the hash, so it is a secret too.
secret record_line(const text_user& user)
{
    secret line(*user.name);
    for (const std::string_view field : {std::string_view(*user.group), std::string_view(*user.home), user.hash->view()}) {
        line.push_back(':');
        line.append(field);
    }
    line.push_back('\n');
    return line;
}

// What a rewrite does with the user's lines: a put replaces the first one by the record
// (or, without a record, drops them all); an add changes nothing once the user is there.
enum class change { put, add };

enum class copy_outcome { copied, user_present, failed };

// Copies the old file, replacing the user's first line by the record (or dropping it
// when there is none) and dropping the user's later lines.
copy_outcome copy_with_change(const char* path, int old_fd, const char* name, const secret* record, change kind,
                              working_file& work)
{
    piece_reader reader(old_fd);
    const std::string_view sought(name);
    // Unchanged lines lie one after the other in the reader's buffer: they are written
    // as one run, before the buffer moves or a changed line comes.
    const char* run = nullptr;
    std::size_t run_length = 0;
    const auto write_run = [&] {
        const bool written = work.write(std::string_view(run, run_length));
        run_length = 0;
        return written;
    };
    std::string_view piece;
    bool seen = false;
    bool writing = true;
    while (writing && reader.next(piece)) {
        if (!is_line_of(piece, sought)) {
            if (run_length == 0)
                run = piece.data();
            run_length += piece.size();
            if (!reader.next_is_buffered())
                writing = write_run();
            continue;
        }
        // Another run may have added the user since this one looked: the add is then
        // refused, by the rule the lookup finds users with.
        if (kind == change::add && is_found_line_of(piece, sought))
            return copy_outcome::user_present;
        writing = write_run();
        if (seen) {
            log_plain("Skip redundant user %s", name);
            continue;
        }
        seen = true;
        if (record != nullptr && writing)
            writing = work.write(record->view());
    }
    if (writing)
        write_run();
    if (reader.error() != 0) {
        log_rewrite_failure(path, reader.error());
        return copy_outcome::failed;
    }
    if (work.error() != 0) {
        log_rewrite_failure(path, work.error());
        return copy_outcome::failed;
    }
    if (!seen && record != nullptr) {
        // A last line without its newline must not swallow the new record.
        const bool written = (work.at_line_start() || work.write("\n")) && work.write(record->view());
        if (!written) {
            log_rewrite_failure(path, work.error());
            return copy_outcome::failed;
        }
    }
    return copy_outcome::copied;
}

constexpr int user_present = 1;

// 0 when the new file is in place, user_present when an add found the user there, -1
// on failure.
int rewrite(const char* path, const char* name, const text_user* user, change kind)
{
    if (user != nullptr && !is_writable(path, *user))
        return -1;
    const secret record = user != nullptr ? record_line(*user) : secret();
    const std::string target(path);

    // The mask stays as set, so anything else this process creates is private too.
    ::umask(066);

    // Concurrent rewrites take turns, or the later rename would undo the earlier one.
    // The lock is on a file of its own because the user file is replaced each time.
    const std::string lock_path = target + ".lock";
    const file_lock lock(lock_path);
    if (!lock.held()) {
        if (lock.held_elsewhere())
            log_lock_held(lock_path, file_lock::wait_seconds);
        else
            log_rewrite_open_failure(lock_path, lock.error());
        return -1;
    }

    // A killed run leaves its working file behind: a copy of every hash, and a name that
    // a later run with the same process id could not create.
    remove_leftover_working_files(target);
    working_file work(working_file_name(target));
    if (!work.created()) {
        log_rewrite_open_failure(work.path(), work.error());
        return -1;
    }

    const unique_fd old_file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!old_file) {
        if (errno != ENOENT || user == nullptr)
            return -1;
        if (!work.write(record.view()) || !work.finish() || !work.commit(target)) {
            log_rewrite_failure(path, work.error());
            return -1;
        }
        return report_directory_sync(path, work);
    }
    switch (copy_with_change(path, old_file.get(), name, user != nullptr ? &record : nullptr, kind, work)) {
    case copy_outcome::failed:
        return -1;
    case copy_outcome::user_present:
        return user_present;
    case copy_outcome::copied:
        break;
    }
    if (!work.finish() || !work.commit(target)) {
        log_rewrite_failure(path, work.error());
        return -1;
    }
    return report_directory_sync(path, work);
}

// Runs the rewrite with no exception leaving it.
int guarded_rewrite(const char* path, const char* name, const text_user* user, change kind)
{
    try {
        return rewrite(path, name, user, kind);
    } catch (const std::bad_alloc&) {
        log_rewrite_failure(path, ENOMEM);
        return -1;
    }
}

} // namespace

int kestrad_textuser_put(const char* path, const char* name, const text_user* user)
{
    if (path == nullptr || name == nullptr)
        return -1;
    return guarded_rewrite(path, name, user, change::put);
}

int kestrad_textuser_add(const char* path, const text_user* user)
{
    if (path == nullptr || user == nullptr || !user->name)
        return -1;
    return guarded_rewrite(path, user->name->c_str(), user, change::add);
}
