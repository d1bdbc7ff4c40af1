/*
 * Writes the text user rewrite's messages under textuser_log_source. Each uses a fixed source-line
 * number: 194 when a file cannot be opened or locked, and 240 when the rewrite fails or a record
 * is refused.
 */
#include "textuser/textuser_log.h"

#include "base/log.h"

#include <cstring>

void log_rewrite_open_failure(const std::string& name, int error)
{
    log_error(textuser_log_source, 194, "Failed to open %s.(%s)", name.c_str(), std::strerror(error));
}

void log_lock_held(const std::string& lock_path, int seconds)
{
    // The caller passes file_lock::wait_seconds, the whole time it was willing to wait.
    log_error(textuser_log_source, 194, "Failed to lock %s.(Held by another process for %d seconds)",
              lock_path.c_str(), seconds);
}

void log_rewrite_failure(const char* path, int error)
{
    log_error(textuser_log_source, 240, "%s: %s", path, std::strerror(error));
}

void log_record_incomplete(const char* path)
{
    log_error(textuser_log_source, 240, "%s: Record without a name, group, home or hash", path);
}

void log_record_splits(const char* path)
{
    log_error(textuser_log_source, 240, "%s: Record field holds ':', a newline or a NUL", path);
}

void log_record_too_long(const char* path, std::size_t length, std::size_t longest)
{
    // The two sizes go through %zu because they are size_t.
    log_error(textuser_log_source, 240, "%s: Record too long for one line (%zu characters, at most %zu)", path,
              length, longest);
}
