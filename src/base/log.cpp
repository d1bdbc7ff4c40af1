/*
 * Formats messages and sends them through the log seam, to syslog at LOG_ERR unless a test
 * installed its own target. Formatting measures the text first and then writes it into the string;
 * each entry point catches running out of memory, except error_message, which rethrows after
 * closing its argument list.
 */
#include "base/log.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <syslog.h>

namespace {

class system_log final : public log_target {
public:
    void write(const std::string& message) const override { syslog(LOG_ERR, "%s", message.c_str()); }
};

void append_formatted(std::string& out, const char* fmt, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    // vsnprintf consumes a va_list, so the measuring pass uses a copy and leaves args for the
    // writing pass.
    const int length = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // An empty result (length 0) or a formatting error (negative) appends nothing.
    if (length <= 0)
        return;
    const size_t start = out.size();
    // One byte more for the terminator vsnprintf writes, dropped again afterwards: "%d" with 42
    // gives length 2, the string grows by 3, and then shrinks back to start + 2.
    out.resize(start + static_cast<size_t>(length) + 1);
    std::vsnprintf(out.data() + start, static_cast<size_t>(length) + 1, fmt, args);
    out.resize(start + static_cast<size_t>(length));
}

void deliver(const std::string& message)
{
    log_seam::current().write(message);
}

// May throw std::bad_alloc.
std::string prefixed_message(const char* file, int line, const char* fmt, va_list args)
{
    std::string message = file;
    message += " (" + std::to_string(line) + ") ";
    append_formatted(message, fmt, args);
    return message;
}

} // namespace

template <>
const log_target& seam<log_target>::system() noexcept
{
    static const system_log log;
    return log;
}

void log_error(const char* file, int line, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    try {
        deliver(prefixed_message(file, line, fmt, args));
    } catch (const std::bad_alloc&) {
        // Logging must never be the thing that fails an operation.
    }
    va_end(args);
}

void log_plain(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    try {
        std::string message;
        append_formatted(message, fmt, args);
        deliver(message);
    } catch (const std::bad_alloc&) {
    }
    va_end(args);
}

std::string error_message(const char* file, int line, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    try {
        std::string message = prefixed_message(file, line, fmt, args);
        // va_end must run before leaving on either path, so it is called here and again in the
        // handler before rethrowing.
        va_end(args);
        return message;
    } catch (const std::bad_alloc&) {
        va_end(args);
        throw;
    }
}

void log_message(const std::string& message) noexcept
{
    try {
        deliver(message);
    } catch (const std::bad_alloc&) {
    }
}
