// The system clock.
#include "os/Clock.h"

#include <sys/time.h>

namespace lpd {
namespace {
// Reads the system's wall clock, which may jump when it is set; SystemClock hands out one shared
// instance.
class RealClock final : public Clock {
  public:
    int64_t Now() override { return int64_t(std::time(nullptr)); }
    LocalTimeMs LocalTimeOfDay() override {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        std::tm tm{};
        time_t t = tv.tv_sec;
        localtime_r(&t, &tm);
        // Microseconds are cut, not rounded: 999999 gives 999, never 1000.
        return {tm.tm_hour, tm.tm_min, tm.tm_sec, unsigned(tv.tv_usec / 1000)};
    }
};
} // namespace

Clock& SystemClock() {
    static RealClock clock;
    return clock;
}

} // namespace lpd
