// Clocks and calendar time.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/ticks.h"

namespace platform {

// The system clock (UTC) as 100-ns ticks since 1970-01-01 00:00:00 UTC.
ticks_since_1970_t system_time_ticks();

// Reads the TZ environment variable again (when set and not empty it names the time zone; else the
// system's own zone applies).
void refresh_time_zone();

// Local calendar time of a count of seconds since 1970, daylight saving included, in the zone above.
bool local_calendar_time(std::int64_t seconds, std::tm* out);

}  // namespace platform
