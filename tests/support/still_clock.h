#pragma once
// A clock that stands at the time the test sets, and a sleep that takes no time. Its
// monotonic time moves only when the test moves it.

#include "base/clock.h"

class still_clock final : public clock_source {
public:
    time_t now() const override { return at.tv_sec; }
    int time_of_day(timeval* now) const override
    {
        *now = at;
        return 0;
    }
    int sleep(timeval*) const override { return 0; }
    std::chrono::steady_clock::time_point monotonic() const override { return steady; }

    timeval at{1'700'000'000, 0};
    std::chrono::steady_clock::time_point steady{std::chrono::hours(1000)};
};
