#pragma once
// The one way the shared modules report to the system log: every message goes out
// at LOG_ERR, either with the "file (line) " prefix or as it stands.

#include "base/seam.h"

#include <string>

void log_error(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void log_plain(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The message that log_error would send, made but not sent, for a caller that keeps it to
// send again. May throw std::bad_alloc.
std::string error_message(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Sends a message as it stands, such as one that error_message made.
void log_message(const std::string& message) noexcept;

// Where the formatted messages go: the system log, unless a test installed its own.
class log_target {
public:
    virtual ~log_target() = default;
    virtual void write(const std::string& message) const = 0;
};

using log_seam = seam<log_target>;
template <>
const log_target& seam<log_target>::system() noexcept;
