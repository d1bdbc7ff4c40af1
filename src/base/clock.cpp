/*
 * The system's own clock source, each method passing straight to the matching system call,
 * installed as the seam's default.
 */
#include "base/clock.h"

#include <sys/select.h>

namespace {

class system_clock final : public clock_source {
public:
    time_t now() const override { return ::time(nullptr); }
    int time_of_day(timeval* now) const override { return ::gettimeofday(now, nullptr); }
    int sleep(timeval* timeout) const override { return ::select(0, nullptr, nullptr, nullptr, timeout); }
    std::chrono::steady_clock::time_point monotonic() const override { return std::chrono::steady_clock::now(); }
};

} // namespace

template <>
const clock_source& seam<clock_source>::system() noexcept
{
    // A function-local static, built once on first use.
    static const system_clock clock;
    return clock;
}
