/*
 * Keeps the state of one outage on the monotonic clock: failed starts or extends it and sets when
 * the next attempt is due, may_try refuses requests until then, refuse counts them and logs at
 * most one line each report_interval, and answered ends it with a total.
 */
#include "auth/database_outage.h"

#include "base/clock.h"
#include "base/log.h"

#include <algorithm>
#include <new>

namespace {

database_outage::time_point now() noexcept
{
    return clock_seam::current().monotonic();
}

long long whole_seconds(database_outage::duration elapsed) noexcept
{
    return std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
}

} // namespace

database_outage::database_outage(std::string method) : method_(std::move(method)) {}

bool database_outage::may_try() noexcept
{
    if (!ongoing_)
        return true;
    const time_point at = now();
    if (at >= next_attempt_)
        return true;
    refuse(at);
    return false;
}

void database_outage::failed(const std::string& reason) noexcept
{
    const time_point at = now();
    try {
        // Copying may throw inside a noexcept function; on bad_alloc the later lines give an empty
        // reason.
        last_reason_ = reason;
    } catch (const std::bad_alloc&) {
        last_reason_.clear();
    }
    if (!ongoing_) {
        ongoing_ = true;
        began_ = at;
        last_line_ = at;
        pause_ = first_pause;
        next_attempt_ = at + pause_;
        refused_since_line_ = 0;
        // The failure that opens the outage counts as its first refused request in the end line's
        // total.
        refused_in_all_ = 1;
        log_message(reason);
        return;
    }
    // Pauses run 250 ms, 500 ms, 1 s, 2 s, then stay at 2 s.
    pause_ = std::min(pause_ * 2, longest_pause);
    next_attempt_ = at + pause_;
    refuse(at);
}

void database_outage::answered() noexcept
{
    if (!ongoing_)
        return;
    ongoing_ = false;
    log_plain("%s: database answering again after %lld s, %lu requests refused in all", method_.c_str(),
              whole_seconds(now() - began_), refused_in_all_);
}

void database_outage::refuse(time_point at) noexcept
{
    ++refused_since_line_;
    ++refused_in_all_;
    // Between two lines the requests are only counted.
    if (at - last_line_ < report_interval)
        return;
    log_plain("%s: no database for %lld s, %lu requests refused in the last %lld s; last attempt: %s", method_.c_str(),
              whole_seconds(at - began_), refused_since_line_, whole_seconds(at - last_line_), last_reason_.c_str());
    last_line_ = at;
    refused_since_line_ = 0;
}
