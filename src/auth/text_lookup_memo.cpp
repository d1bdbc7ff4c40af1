#include "auth/text_lookup_memo.h"

#include "base/log.h"

#include <new>

namespace {

// A file changed in the same tick of the file system's clock as a change already read
// keeps its times; where times are whole seconds, a tick is a second. A file whose last
// change is at least this much older than the start of a lookup can change after it only
// by moving its change time.
constexpr time_t settle_seconds = 1;

bool settled_before(const file_identity& file, const timeval& started) noexcept
{
    const time_t seconds = file.changed.tv_sec + settle_seconds;
    return seconds < started.tv_sec ||
           (seconds == started.tv_sec && file.changed.tv_nsec <= static_cast<long>(started.tv_usec) * 1000);
}

} // namespace

const lookup_answer* text_lookup_memo::recall(const char* path, const char* user) const noexcept
{
    if (!last_ || user == nullptr || last_->user != user)
        return nullptr;
    const std::optional<file_identity> now = identity_of_path(path);
    if (!now || !(*now == last_->file))
        return nullptr;
    for (const std::string& message : last_->messages)
        log_message(message);
    return &last_->answer;
}

void text_lookup_memo::remember(const char* user, const text_user* found, lookup_trace&& trace,
                                const timeval& started) noexcept
{
    last_.reset();
    if (user == nullptr || !trace.repeatable || !trace.file || !settled_before(*trace.file, started))
        return;
    if (found != nullptr && (!found->group || !found->home))
        return;
    try {
        kept_lookup kept{user, std::nullopt, *trace.file, std::move(trace.messages)};
        if (found != nullptr)
            kept.answer = user_entry{*found->group, *found->home};
        last_ = std::move(kept);
    } catch (const std::bad_alloc&) {
        // Without memory the next query reads the file, as it always did.
        last_.reset();
    }
}

void text_lookup_memo::forget() noexcept
{
    last_.reset();
}
