// The one time unit of the seam, the 100-ns tick, and the two epochs it is counted from: the system clock
// counts from 1970-01-01 00:00 UTC, file times (FILETIME) from 1601-01-01 00:00 UTC.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::int64_t ticks_per_second = 10000000;

// Ticks from 1601-01-01 to 1970-01-01 (369 years, 89 of them leap years).
inline constexpr std::int64_t ticks_1601_to_1970 = 11644473600LL * ticks_per_second;
static_assert(ticks_1601_to_1970 == 116444736000000000LL);

// File times: ticks since 1601-01-01 00:00 UTC, as FILETIME holds them.
using file_time_t = std::uint64_t;

}  // namespace platform
