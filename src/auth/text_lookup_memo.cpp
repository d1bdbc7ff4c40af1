#include "auth/text_lookup_memo.h"

#include "base/log.h"

#include <new>

namespace {

// Two changes within one tick of the file system's clock leave the same times, and where
// times are whole seconds a tick is a second. Once a file's last change lies this far
// before a lookup begins, any change after the lookup moves the change time.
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
    if (!now || *now != last_->file)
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
