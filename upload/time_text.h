// Local-time text for the upload name.
#pragma once

#include <string>

#include "platform/ticks.h"

namespace upload {

inline constexpr const char* time_stamp_pattern = "%Y-%m-%d %H:%M:%S";

// The time point of the system clock as local time in the zone of TZ (or the system's when TZ is
// unset or empty), formatted strftime style. The pattern holds numeric fields only, so no locale is involved.
std::string format_local_time(platform::ticks_since_1970_t ticks, const char* pattern);

// The present time in the time-stamp pattern, e.g. "2024-05-06 07:08:09".
std::string current_time_text();

}  // namespace upload
