/*
 * Holds the text helpers that the configuration parsers share, and the line reader of the main
 * configuration file. kestrad_read_conf splits each line into a first word and the rest. It trims
 * and unquotes the rest with kestrad_trim_quotes, passes both parts to a callback, and stops at
 * the first failure. Trimming works in place through trim_in_place, which moves the kept text to
 * the start of the caller's buffer. kestrad_in_list matches a user against a comma-separated list
 * and resolves '@' entries through group membership.
 */
#include "config/misc.h"

#include "auth/auth.h"
#include "base/log.h"
#include "base/unique_file.h"
#include "config/config_log.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <vector>

namespace {

// True only for at least two characters that open and close with the same quote character. 'a'
// qualifies, but a lone quote does not, and neither does a text opened by ' and closed by a double
// quote.
bool is_quote_pair(const char* text, size_t length)
{
    if (length < 2)
        return false;
    const char first = text[0];
    return (first == '"' || first == '\'') && text[length - 1] == first;
}

// Trims in place and returns the length of the kept text, which starts at the buffer.
size_t trim_in_place(char* text, bool drop_quotes)
{
    std::string_view kept = trim_view(text);
    if (drop_quotes && is_quote_pair(kept.data(), kept.size()))
        kept = kept.substr(1, kept.size() - 2);
    // The kept text may start later in the same buffer, so the overlapping move needs memmove. The
    // terminator then cuts off whatever trailing text remained.
    if (kept.data() != text)
        std::memmove(text, kept.data(), kept.size());
    text[kept.size()] = '\0';
    return kept.size();
}

} // namespace

char* kestrad_trim(char* text)
{
    if (text == nullptr)
        return nullptr;
    trim_in_place(text, false);
    return text;
}

char* kestrad_trim_quotes(char* text)
{
    if (text == nullptr)
        return nullptr;
    trim_in_place(text, true);
    return text;
}

std::optional<std::string> kestrad_double_quotes(const char* text)
{
    try {
        std::string doubled;
        doubled.reserve(std::strlen(text));
        // Each double quote is copied and then written once more, so a"b becomes a""b.
        for (const char* p = text; *p != '\0'; ++p) {
            doubled += *p;
            if (*p == '"')
                doubled += '"';
        }
        return doubled;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

int kestrad_read_conf(const char* path, conf_callback callback)
{
    if (path == nullptr || callback == nullptr)
        return -1;
    unique_file file = open_file(path, "r");
    // A directory opens on some systems but holds no lines; it is no configuration file.
    struct stat info {};
    // errno is set to EISDIR so that the shared failure log below reports why the directory was
    // refused.
    if (file && fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)) {
        file.reset();
        errno = EISDIR;
    }
    if (!file) {
        log_error(misc_log_source, 250, "Failed to open [%s] (%s)", path, std::strerror(errno));
        return -1;
    }
    char line[kestrad_line_size];
    // A read error ends the file like its end does.
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        size_t length = std::strlen(line);
        // Only the newline is stripped here. Trimming the value later removes other trailing white
        // space, such as a carriage return.
        if (length > 0 && line[length - 1] == '\n')
            line[--length] = '\0';
        char* key = line;
        while (is_blank(*key))
            ++key;
        // Blank lines, and lines whose first non-blank character is '#', are skipped. A '#' later
        // in a line stays part of the value.
        if (*key == '\0' || *key == '#')
            continue;
        char* end = key;
        while (*end != '\0' && !is_blank(*end))
            ++end;
        char* value = nullptr;
        // The key ends at the first blank, which is overwritten to end it. The rest is trimmed and
        // unquoted, so `  Port  "21"` yields key Port and value 21. A key with no value, or with a
        // value that is empty after trimming, is a syntax error.
        if (*end != '\0') {
            *end = '\0';
            value = kestrad_trim_quotes(end + 1);
        }
        if (value == nullptr || *value == '\0') {
            log_error(misc_log_source, 284, "bad syntax of config option %s", key);
            return -1;
        }
        // Any nonzero result from the callback ends the read at once, and later lines are not
        // handed on.
        if (callback(key, value) != 0)
            return -1;
    }
    return 0;
}

int kestrad_in_list(const char* user, const char* list)
{
    if (user == nullptr || list == nullptr)
        return 0;
    std::vector<char> copy;
    try {
        copy.assign(list, list + std::strlen(list) + 1);
    } catch (const std::bad_alloc&) {
        log_error(misc_log_source, 175, "failed to allocate memory, errno:%d(%s)", ENOMEM, std::strerror(ENOMEM));
        return 0;
    }
    // The entries are cut out of a copy, so the caller's list stays as it was.
    char* cursor = copy.data();
    while (*cursor != '\0') {
        char* entry = cursor;
        char* comma = std::strchr(cursor, ',');
        if (comma != nullptr) {
            *comma = '\0';
            cursor = comma + 1;
        } else {
            cursor += std::strlen(cursor);
        }
        // Empty entries, such as the one between the commas of "a,,b", are skipped.
        if (*entry == '\0')
            continue;
        kestrad_trim(entry);
        // After trimming, an entry starting with '@' names a group and is checked through the
        // group lookup; any other entry must equal the user exactly. For user bob in group staff,
        // "alice, @staff" gives 1.
        if (entry[0] == '@') {
            if (kestrad_auth_is_group_member(user, entry + 1) == 1)
                return 1;
        } else if (std::strcmp(entry, user) == 0) {
            return 1;
        }
    }
    return 0;
}
