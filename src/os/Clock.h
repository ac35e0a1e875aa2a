// Wall-clock time, injectable so tests get fixed time stamps.
#pragma once

#include <cstdint>
#include <ctime>

namespace lpd {

struct LocalTimeMs {
    int hour = 0, minute = 0, second = 0;
    unsigned millisecond = 0;
};

class Clock {
  public:
    virtual ~Clock() = default;
    virtual int64_t Now() = 0;                // seconds since 1970
    virtual LocalTimeMs LocalTimeOfDay() = 0; // local time of day with milliseconds
};

// The system clock.
Clock& SystemClock();

} // namespace lpd
