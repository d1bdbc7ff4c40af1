#pragma once
// Where the virtual users that -a, -e and -d maintain are kept. Each change is one step
// that stands or fails whole. An add tells a user who came in the meantime from a failure
// in every store; the table also tells a user who went. The text file's edit writes the
// user's line whether or not another run removed it meanwhile, and its delete of a user
// already gone succeeds: a rewrite of that file keeps what others did exactly so.

#include "textuser/textuser.h"

#include <memory>

enum class store_result {
    done,
    exists,  // an add found the name taken by then; nothing changed
    missing, // an edit or delete found the user gone by then; nothing changed (the table)
    failed,  // the change could not be made; the details are in the system log
};

class user_store {
public:
    virtual ~user_store() = default;
    // 0 when the user was found (the record filled), -1 otherwise (the record empty).
    [[nodiscard]] virtual int find(const char* name, text_user& user) const = 0;
    [[nodiscard]] virtual store_result add(const text_user& user) const = 0;
    [[nodiscard]] virtual store_result replace(const char* name, const text_user& user) const = 0;
    [[nodiscard]] virtual store_result remove(const char* name) const = 0;
};

// The store that the loaded configuration names; none when it names none.
// May throw std::bad_alloc.
[[nodiscard]] std::unique_ptr<user_store> configured_user_store();
