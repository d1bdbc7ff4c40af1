#pragma once
// The clock, behind a seam so that tests can set the time and sleep without waiting.

#include "base/seam.h"

#include <chrono>
#include <ctime>
#include <sys/time.h>

class clock_source {
public:
    virtual ~clock_source() = default;
    // Seconds since the epoch, as time() gives them.
    virtual time_t now() const = 0;
    // The time of day as gettimeofday gives it: 0, or -1 with errno set.
    virtual int time_of_day(timeval* now) const = 0;
    // Waits out the timeout as select without descriptors does: 0, or -1 with errno set.
    virtual int sleep(timeval* timeout) const = 0;
    // A time that only moves forward, whatever is done to the time of day: for measuring
    // how long something has taken.
    virtual std::chrono::steady_clock::time_point monotonic() const = 0;
};

using clock_seam = seam<clock_source>;
template <>
const clock_source& seam<clock_source>::system() noexcept;
