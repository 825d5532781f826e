// Clocks on Linux.
#include "platform/clock.h"

#include <time.h>

#include "platform/posix/clock_ticks.h"

namespace platform {

// The real-time clock in 100-ns ticks since 1970.
ticks_since_1970_t system_time_ticks() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ticks_since_1970_t(ticks_since_1970(ts));
}

void refresh_time_zone() {
  ::tzset();
}

// tzset runs first so that a TZ changed since the last call is honoured; false when the conversion
// fails.
bool local_calendar_time(std::int64_t seconds, std::tm* out) {
  ::tzset();
  time_t t = static_cast<time_t>(seconds);
  return ::localtime_r(&t, out) != nullptr;
}

}  // namespace platform
