#pragma once
// A lookup that also tells what it read and what it logged, so that a caller can give the
// same answer again, with the same log lines, for as long as the file stays the same.

#include "base/file_identity.h"
#include "textuser/textuser.h"

#include <optional>
#include <string>
#include <vector>

struct lookup_trace {
    // The file as it was when the lookup opened it, before a byte was read; none when it
    // could not be opened or its status could not be read.
    std::optional<file_identity> file;
    // The lines the lookup logged, in order, as they went out.
    std::vector<std::string> messages;
    // The result is the file's own answer (the user's line, or no line of the user) and
    // every line the lookup logged is in `messages`: another lookup of the same name in
    // the same file would answer and log the same. Never set without `file`, nor after a
    // failure to open or read the file or a shortage of memory.
    bool repeatable = false;
};

// kestrad_textuser_get, filling the trace as well (whatever it held before is dropped).
[[nodiscard]] int textuser_get_traced(const char* path, const char* name, text_user* user, lookup_trace* trace);
