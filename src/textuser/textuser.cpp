#include "textuser/textuser.h"

#include "base/log.h"
#include "base/unique_file.h"
#include "textuser/lookup_trace.h"
#include "textuser/piece_reader.h"
#include "textuser/textuser_log.h"
#include "textuser/user_line.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>

namespace {

enum class copy_result { done, out_of_memory };

// Fills the record from a complete line; the source line of the message names the
// field whose copy failed.
copy_result copy_fields(text_user& user, std::string_view name, const user_fields& fields)
{
    int field_line = 93;
    try {
        user.name.emplace(name);
        field_line = 109;
        user.group.emplace(fields.group);
        field_line = 125;
        user.home.emplace(fields.home);
        field_line = 134;
        user.hash.emplace(fields.hash);
        return copy_result::done;
    } catch (const std::bad_alloc&) {
        log_error(textuser_log_source, field_line, "Out of memory.");
        return copy_result::out_of_memory;
    }
}

// A file whose every line is invalid would otherwise be copied into memory line by line;
// past this many lines the lookup is simply not repeatable.
constexpr std::size_t max_kept_messages = 1000;

// Fills the caller's trace, when there is one, as the lookup goes.
class trace_writer {
public:
    explicit trace_writer(lookup_trace* trace) noexcept : trace_(trace)
    {
        if (trace_ != nullptr)
            *trace_ = lookup_trace{};
    }
    trace_writer(const trace_writer&) = delete;
    trace_writer& operator=(const trace_writer&) = delete;

    void opened(int fd) noexcept
    {
        if (trace_ != nullptr)
            trace_->file = identity_of_descriptor(fd);
    }
    // Logs that a line was skipped, and keeps a copy of the message.
    void invalid_line(int source_line, int line_number) noexcept
    {
        std::string message;
        try {
            message = error_message(textuser_log_source, source_line, "Skip invalid line %d", line_number);
        } catch (const std::bad_alloc&) {
            // Dropped, as log_error drops what it cannot format; nothing to repeat it from.
            lost_ = true;
            return;
        }
        log_message(message);
        keep(std::move(message));
    }
    // The lookup ended with the file's own answer.
    void answered() noexcept
    {
        if (trace_ != nullptr && trace_->file && !lost_)
            trace_->repeatable = true;
    }

private:
    void keep(std::string&& message) noexcept
    {
        if (trace_ == nullptr || lost_)
            return;
        if (trace_->messages.size() >= max_kept_messages) {
            lose();
            return;
        }
        try {
            trace_->messages.push_back(std::move(message));
        } catch (const std::bad_alloc&) {
            lose();
        }
    }
    void lose() noexcept
    {
        lost_ = true;
        std::vector<std::string>().swap(trace_->messages);
    }

    lookup_trace* trace_;
    bool lost_ = false;
};

} // namespace

int kestrad_textuser_get(const char* path, const char* name, text_user* user)
{
    return textuser_get_traced(path, name, user, nullptr);
}

int textuser_get_traced(const char* path, const char* name, text_user* user, lookup_trace* trace)
{
    trace_writer traced(trace);
    if (path == nullptr || name == nullptr || user == nullptr)
        return -1;
    kestrad_textuser_free(user);
    const unique_fd file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!file) {
        log_error(textuser_log_source, 69, "Failed to open %s. (%s)", path, std::strerror(errno));
        return -1;
    }
    // The identity is taken before the first read, so that a change made while the file is
    // read shows as a change afterwards.
    traced.opened(file.get());
    const std::string_view sought(name);
    piece_reader reader(file.get());
    std::string_view piece;
    int line_number = 0;
    while (reader.next(piece)) {
        ++line_number;
        const user_line line = read_user_line(piece);
        if (line.kind == line_kind::skipped)
            continue;
        if (line.kind == line_kind::invalid) {
            traced.invalid_line(83, line_number);
            continue;
        }
        if (line.name != sought)
            continue;
        user_fields fields;
        int missing_colon = 0;
        if (!split_fields(line.rest, fields, missing_colon)) {
            traced.invalid_line(missing_colon == 2 ? 101 : 117, line_number);
            continue;
        }
        // The first complete line of the user wins; the rest of the file is not read.
        if (copy_fields(*user, line.name, fields) != copy_result::done) {
            kestrad_textuser_free(user);
            return -1;
        }
        traced.answered();
        return 0;
    }
    if (reader.error() != 0)
        log_error(textuser_log_source, 141, "Failed to read %s. (%s)", path, std::strerror(reader.error()));
    else
        traced.answered();
    return -1;
}

void kestrad_textuser_free(text_user* user)
{
    if (user == nullptr)
        return;
    user->name.reset();
    user->group.reset();
    user->home.reset();
    user->hash.reset();
}
