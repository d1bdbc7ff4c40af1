#pragma once
// The answer of the text back-end's last lookup, kept with the identity of the file it
// came from. One login asks about the same user for every group entry of every list;
// with the memo a large file is read once for all of them, and every repeated answer
// still logs what a reading of the file would have logged. It keeps a user's group and
// home, and has no place for a hash.

#include "textuser/lookup_trace.h"

#include <optional>
#include <string>
#include <sys/time.h>
#include <vector>

// What the group and home queries need of a user's line.
struct user_entry {
    std::string group;
    std::string home;
};
// What a lookup answered: the user's entry, or none when the user is not in the file.
using lookup_answer = std::optional<user_entry>;

class text_lookup_memo {
public:
    // The answer of the last lookup, when it was of this user and a stat of the path
    // still shows the file it read; the lines that lookup logged are logged again. Null
    // when the file must be read; the answer stays valid until the memo next changes.
    [[nodiscard]] const lookup_answer* recall(const char* path, const char* user) const noexcept;
    // Keeps what a lookup begun at `started` answered (`found` is the filled record, null
    // when the user was not found) when the trace says it can be repeated and the file had
    // settled before the lookup began. Anything kept before is forgotten in any case.
    void remember(const char* user, const text_user* found, lookup_trace&& trace, const timeval& started) noexcept;
    void forget() noexcept;

private:
    struct kept_lookup {
        std::string user;
        lookup_answer answer;
        file_identity file;
        std::vector<std::string> messages;
    };
    std::optional<kept_lookup> last_;
};
